// text.cpp: whitespace, trimming, keyword prefixes and exit codes.
#include "text.h"

#include <climits>
#include <cstring>

void trim_left(char** text) {
  while (is_whitespace(**text)) ++*text;
}

void trim_right(char* text) {
  char* end = text + strlen(text);
  while (end > text && is_whitespace(end[-1])) --end;
  *end = '\0';
}

// Every line meets every keyword, and most lines differ at the first
// character: stop there.
char* start_with_word(char* text, const char* word) {
  for (; *word; ++text, ++word) {
    if (*text != *word) return nullptr;
  }
  return text;
}

int exit_code_of(const char* text) {
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; text++) {
    value = value * 10 + (*text - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}
