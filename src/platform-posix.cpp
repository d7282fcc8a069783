// platform-posix.cpp: the command interpreter is /bin/sh.
#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "platform.h"
#include "report.h"

extern char** environ;

void start_platform() {}

int run_command(const char* text) {
  // The text goes whole as one argument: /bin/sh parses it, as cmd /C
  // does on Windows. The absolute path spares a PATH search.
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                  const_cast<char*>(text), nullptr};

  pid_t child;
  if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv, environ) != 0) {
    run_err("run_command: CreateProcess() failed\n");
  }

  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal failed as surely as one that said so.
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void write_output(const char* format, va_list args) { vprintf(format, args); }

void flush_output() { fflush(stdout); }

bool is_native_help_flag(const char*) { return false; }

void exit_process(int status) {
  _exit(status);  // the system keeps the low 8 bits: -1 is 255
}
