// runner-fake.cpp: run_command for the fuzz target, linked in place of
// src/runner-posix.cpp. A fuzzer must never run the commands it invents:
// this starts nothing and answers with a status read from the text, roughly
// as /bin/sh would answer the same text:
//
//   exit N ...   status N, its low 8 bits
//   false ...    status 1
//   nosh ...     the interpreter cannot be started
//   anything     status 0
#include <cstdlib>
#include <cstring>

#include "runner.h"
#include "tovi.h"

static bool starts_with(const char* text, const char* word) {
  return strncmp(text, word, strlen(word)) == 0;
}

int run_command(const char* text) {
  // A real start hands the whole text on: read it all, so that a text
  // without its terminator shows up here.
  if (strlen(text) == 0) return 0;
  if (starts_with(text, "nosh")) {
    run_err("run_command: CreateProcess() failed\n");
  }
  if (starts_with(text, "false")) return 1;
  if (starts_with(text, "exit")) {
    return static_cast<int>(strtol(text + 4, nullptr, 10) & 0xff);
  }
  return 0;
}
