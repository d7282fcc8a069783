// text.cpp: whitespace, trimming and keyword prefixes.
#include "text.h"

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
