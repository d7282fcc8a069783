// text.h: the text helpers every unit shares, over terminated byte strings,
// and the words of the task file format that more than one unit reads.
#pragma once

#include <cstddef>
#include <cstdlib>

constexpr int LINE_SIZE = 1024;  // 1023 characters and the terminator

// The body commands, in the order the runner tries them. The loader needs
// them too: a line that starts with one and a blank is a command line.
enum Command { kPrint, kCall, kCmd, kExit, kCommandCount };
constexpr const char* kCommandWords[kCommandCount] = {"print", "call", "cmd",
                                                      "exit"};

// Space, TAB, LF, VT, FF and CR; no other byte, whatever its value.
// Inline: the loader asks it of the first bytes of every line.
inline int is_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}
// Moves *text forward over whitespace; the text is not changed.
void trim_left(char** text);
// Cuts trailing whitespace off text, in place.
void trim_right(char* text);
// The position just after word when text begins with it, else nullptr: a
// plain, case-sensitive prefix with no word boundary ("printing" is
// "print" and "ing").
char* start_with_word(char* text, const char* word);

// What a body line is when it runs. Its keyword is a plain prefix, so
// "printing" prints "ing"; no keyword is a prefix of another, so a line is
// at most one command. Offsets count from the start of the line.
struct BodyLine {
  Command command;  // kCommandCount: none of the four, so it is passed over
  size_t rest;      // just after the keyword
  size_t operand;   // rest without the whitespace that starts it
  // Something other than whitespace follows the keyword ("printer"): the
  // line only looks like something else.
  bool glued;
  // A space or TAB follows the keyword: the line reads as a command to
  // anyone, and its '=' is the command's, not a definition's.
  bool blank_after;
};
BodyLine classify_body_line(const char* line);

// What an exit line makes of its code: as atoi reads a number (a sign, then
// digits up to the first other character; 0 when no digit comes first),
// but a number beyond the int range stays at its end.
enum ExitCodeKind {
  kWholeNumber,  // a whole number that an int holds
  kOutOfRange,   // a whole number beyond it
  kNotANumber,   // no digits, or more after them ("abc", "0x10", "7x", "")
};
struct ExitCode {
  int code;
  ExitCodeKind kind;
};
ExitCode read_exit_code(const char* text);

// What a UTF-8 lead byte starts: the length of its sequence (1 for ASCII,
// 0 for a byte that starts none), and the range its second byte must fall
// in, narrower than 80..BF after E0, ED, F0 and F4, whose sequences would
// otherwise be overlong forms, surrogates or beyond U+10FFFF.
struct Utf8Lead {
  int length;
  unsigned char low, high;
};
Utf8Lead utf8_lead(unsigned char lead);

// Makes room for count + 1 items in *items, a realloc'd array of *room
// items. False when no memory was had; the array is then as it was.
bool grow_array(void** items, size_t* room, size_t count, size_t item_size);
template <typename T>
bool make_room(T** items, size_t* room, size_t count) {
  void* untyped = *items;
  bool grown = grow_array(&untyped, room, count, sizeof(T));
  *items = static_cast<T*>(untyped);
  return grown;
}
