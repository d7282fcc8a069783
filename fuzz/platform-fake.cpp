// platform-fake.cpp: the platform side for the fuzz target, linked in place
// of src/platform-posix.cpp. A fuzzer must never run the commands it
// invents: run_command starts nothing and answers with a status read from
// the text, roughly as /bin/sh would answer the same text:
//
//   exit N ...   status N, its low 8 bits
//   false ...    status 1
//   nosh ...     the interpreter cannot be started
//   anything     status 0
//
// A run that ends comes back to the fuzz loop instead of ending the process.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "report.h"

[[noreturn]] void fuzz_end_run(int status);

static bool starts_with(const char* text, const char* word) {
  return strncmp(text, word, strlen(word)) == 0;
}

void start_platform() {}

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

void write_output(const char* format, va_list args) { vprintf(format, args); }

void flush_output() { fflush(stdout); }

// The fuzzer closes standard output (-close_fd_mask=1), so every write
// fails; what is fuzzed is what tovi makes of its input.
int output_error() { return 0; }

// As on Windows, the first byte outside ASCII decides whether a file is
// converted, so that the fuzzer reaches that decision; the conversion
// itself passes the bytes through, as on POSIX.
bool converts_ansi_files() { return true; }

size_t ansi_to_utf8(const char* text, size_t length, char* out, size_t* used) {
  memcpy(out, text, length);
  *used = length;
  return length;
}

bool is_native_help_flag(const char*) { return false; }

void exit_process(int status) { fuzz_end_run(status); }
