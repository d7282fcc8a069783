// text.h: the text helpers every unit shares, over terminated byte strings,
// and the words of the task file format that more than one unit reads.
#pragma once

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
// The code an exit line ends the run with: as atoi reads a number (a sign,
// then digits up to the first other character; 0 when no digit comes
// first), but a number beyond the int range stays at its end.
int exit_code_of(const char* text);
