// text.cpp: whitespace, trimming, keyword prefixes, body lines and exit
// codes.
#include "text.h"

#include <climits>
#include <cstring>

void trim_left(char** text) {
  while (is_whitespace(**text)) ++*text;
}

void trim_right(char* text) {
  // A text of nothing but whitespace, or an empty one, stops at its own start and becomes empty.
  char* end = text + strlen(text);
  while (end > text && is_whitespace(end[-1])) --end;
  *end = '\0';
}

// Every line meets every keyword, and most lines differ at the first
// character: stop there.
char* start_with_word(char* text, const char* word) {
  for (; *word; ++text, ++word) {
    // A text shorter than word fails here at its terminator, so nothing past its end is read.
    if (*text != *word) return nullptr;
  }
  return text;
}

BodyLine classify_body_line(const char* line) {
  BodyLine body = {kCommandCount, 0, 0, false, false};
  for (int command = 0; command < kCommandCount; command++) {
    const char* rest =
        start_with_word(const_cast<char*>(line), kCommandWords[command]);
    if (!rest) continue;
    body.command = static_cast<Command>(command);
    body.rest = static_cast<size_t>(rest - line);
    body.glued = *rest != '\0' && !is_whitespace(*rest);
    // Narrower than is_whitespace: after a vertical tab both glued and blank_after are false.
    body.blank_after = *rest == ' ' || *rest == '\t';
    while (is_whitespace(*rest)) rest++;
    // For "cmd  ls" rest is 3 and operand is 5; with nothing after the keyword, operand is the
    // offset of the terminator.
    body.operand = static_cast<size_t>(rest - line);
    break;
  }
  return body;
}

ExitCode read_exit_code(const char* text) {
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long value = 0;
  bool beyond = false;
  const char* digits = text;
  for (; *text >= '0' && *text <= '9'; text++) {
    // Past INT_MAX + 1 the digits no longer change where the value ends.
    if (!beyond) value = value * 10 + (*text - '0');
    // One past INT_MAX is still let through, since "-2147483648" needs it; the next digit sets
    // beyond, and value stops growing long before a long long overflows.
    if (value > static_cast<long long>(INT_MAX) + 1) beyond = true;
  }
  if (negative) value = -value;
  // The cast may not hold value; the two range checks below then replace the result.
  ExitCode exit = {static_cast<int>(value), kWholeNumber};
  if (value > INT_MAX) exit = {INT_MAX, kOutOfRange};
  if (value < INT_MIN) exit = {INT_MIN, kOutOfRange};
  if (beyond) exit.kind = kOutOfRange;
  // Comes last to override the kind but keep the code: "7x" gives 7 and kNotANumber.
  if (text == digits || *text != '\0') exit.kind = kNotANumber;
  return exit;
}

Utf8Lead utf8_lead(unsigned char lead) {
  if (lead < 0x80) return {1, 0x80, 0xBF};
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead >= 0xE0 && lead <= 0xEF) {
    return {3, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return {4, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
  }
  return {0, 0, 0};
}

bool grow_array(void** items, size_t* room, size_t count, size_t item_size) {
  if (count < *room) return true;
  size_t more = *room ? 2 * *room : 16;
  // The result is kept apart from *items because a failed realloc leaves the old block allocated.
  void* grown = realloc(*items, more * item_size);
  if (!grown) return false;
  *items = grown;
  *room = more;
  return true;
}
