// platform-posix.cpp: the command interpreter is /bin/sh.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform.h"
#include "report.h"

extern char** environ;

// The first errno of a failed write or flush of standard output.
static int gOutputError;
// SIGINT or SIGQUIT when it ended the last command, else 0.
static int gCommandSignal;

void start_platform() {
  // Started with SIGCHLD ignored (some service managers and language
  // runtimes do that), the kernel would reap each command itself and
  // waitpid would find no status to report: every command would fail.
  signal(SIGCHLD, SIG_DFL);
}

int run_command(const char* text) {
  // The text goes whole as one argument: /bin/sh parses it, as cmd /C
  // does on Windows. The absolute path spares a PATH search.
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                  const_cast<char*>(text), nullptr};

  // As system(3) does: Ctrl-C at a terminal goes to the whole foreground
  // group, and while the command runs it is the command's to act on; tovi
  // waits to hear what it made of it.
  struct sigaction ignore = {}, saved_int, saved_quit;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &saved_int);
  sigaction(SIGQUIT, &ignore, &saved_quit);

  // The command starts with the dispositions tovi was started with: ignored
  // ones (nohup, a script's background job) stay ignored through the exec,
  // the others go back to their default. tovi never changes its signal
  // mask, so the command inherits the one tovi was started with.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t to_default;
  sigemptyset(&to_default);
  if (saved_int.sa_handler != SIG_IGN) sigaddset(&to_default, SIGINT);
  if (saved_quit.sa_handler != SIG_IGN) sigaddset(&to_default, SIGQUIT);
  posix_spawnattr_setsigdefault(&attributes, &to_default);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t child;
  int started =
      posix_spawn(&child, "/bin/sh", nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);

  int status = 0;
  pid_t waited = -1;
  if (started == 0) {
    do {
      waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
  }
  sigaction(SIGINT, &saved_int, nullptr);
  sigaction(SIGQUIT, &saved_quit, nullptr);
  if (started != 0) run_err("run_command: CreateProcess() failed\n");
  if (waited < 0) return -1;

  // A child ended by a signal failed as surely as one that said so. An
  // interrupt that ended it was meant for the whole run.
  if (WIFSIGNALED(status)) {
    int ended_by = WTERMSIG(status);
    if (ended_by == SIGINT || ended_by == SIGQUIT) gCommandSignal = ended_by;
    return -1;
  }
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void write_output(const char* format, va_list args) {
  if (vprintf(format, args) < 0 && !gOutputError) gOutputError = errno;
}

void flush_output() {
  if (fflush(stdout) != 0 && !gOutputError) gOutputError = errno;
}

int output_error() { return gOutputError; }

// Task files are bytes here: what they hold is passed on as it is.
bool converts_ansi_files() { return false; }

size_t ansi_to_utf8(const char* text, size_t length, char* out, size_t* used) {
  memcpy(out, text, length);
  *used = length;
  return length;
}

bool is_native_help_flag(const char*) { return false; }

void exit_process(int status) {
  if (gCommandSignal) {
    // End as the command did, so that the shell that started tovi sees an
    // interrupt rather than a failure: a loop of tovi runs in a script
    // stops at the first Ctrl-C. Nothing may keep the signal from acting.
    signal(gCommandSignal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, gCommandSignal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(gCommandSignal);
  }
  _exit(status);  // the system keeps the low 8 bits: -1 is 255
}
