// platform-fake.cpp: the platform side for the fuzz target, linked in place
// of src/platform-posix.cpp. A fuzzer must never run the commands it
// invents: run_command starts nothing and answers from the text, roughly as
// /bin/sh would answer the same text:
//
//   exit N ...   status N, its low 8 bits
//   false ...    status 1
//   nosh ...     the interpreter cannot be started
//   kill ...     the command ends by SIGINT, as at a Ctrl-C
//   term ...     status 0, but tovi got SIGTERM while the command ran
//   anything     status 0
//
// A run that ends comes back to the fuzz loop instead of ending the process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

[[noreturn]] void fuzz_end_run(int status);

static bool starts_with(const char* text, const char* word) {
  return strncmp(text, word, strlen(word)) == 0;
}

void start_platform() {}

CommandEnd run_command(const char* text) {
  // A real start hands the whole text on: read it all, so that a text
  // without its terminator shows up here.
  CommandEnd end = {CommandEnd::kExited, 0, 0, 0};
  if (strlen(text) == 0) return end;
  if (starts_with(text, "nosh")) end.how = CommandEnd::kNotStarted;
  if (starts_with(text, "false")) end.status = 1;
  if (starts_with(text, "exit")) {
    end.status = static_cast<int>(strtol(text + 4, nullptr, 10) & 0xff);
  }
  if (starts_with(text, "kill")) {
    end.how = CommandEnd::kSignalled;
    end.signal = end.run_signal = 2;
  }
  if (starts_with(text, "term")) end.run_signal = 15;
  return end;
}

void write_output(const char* bytes, size_t length) {
  fwrite(bytes, 1, length, stdout);
}

void flush_output() { fflush(stdout); }

// The fuzzer closes standard output (-close_fd_mask=1), so every write
// fails; what is fuzzed is what tovi makes of its input.
int output_error() { return 0; }

// Task files are read for real, as on POSIX.
int open_file(const char* path, uint64_t* size) {
  int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return -1;
  struct stat info;
  *size = 0;
  if (fstat(file, &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      close(file);
      return -1;
    }
    if (S_ISREG(info.st_mode)) *size = static_cast<uint64_t>(info.st_size);
  }
  return file;
}

long read_file(int file, char* to, size_t size) {
  return static_cast<long>(read(file, to, size));
}

void close_file(int file) { close(file); }

bool is_regular_file(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool working_folder(char* to, size_t size) {
  return getcwd(to, size) != nullptr;
}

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

const char* manual_reference() { return "tovi(1)"; }

bool interpreter_strips_outer_quotes() { return true; }

bool reads_as_success(int status) { return (status & 0xFF) == 0; }

int status_as_seen(int status) { return status & 0xFF; }

bool interpreter_is_sh() { return true; }

void exit_process(int status) { fuzz_end_run(status); }

void exit_by_signal(int signal) { fuzz_end_run(128 + signal); }
