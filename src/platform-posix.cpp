// platform-posix.cpp: the command interpreter is /bin/sh.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform.h"

extern char** environ;

// The first errno of a failed write or flush of standard output.
static int gOutputError;

// The signals that a running command hears of. Had tovi died of SIGTERM or
// SIGHUP (a service manager stopping it, a terminal going away), the
// command would go on alone. SIGINT and SIGQUIT from the terminal reach the
// whole foreground group, the command too, and are the command's to act
// on; sent by a process to tovi alone, they would be lost.
static const int kPassedOn[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kPassedOnCount = sizeof kPassedOn / sizeof kPassedOn[0];

// The command being waited for, while it can still be signalled (ended but
// not yet reaped counts: its pid cannot be reused), else 0.
static volatile sig_atomic_t gChild;
// The first signal meant for the whole run that arrived while it ran.
static volatile sig_atomic_t gRunSignal;

void start_platform() {
  // Started with SIGCHLD ignored (some service managers and language
  // runtimes do that), the kernel would reap each command itself and
  // waitpid would find no status to report: every command would fail.
  signal(SIGCHLD, SIG_DFL);
}

static bool sent_by_process(const siginfo_t* info) {
#ifdef SI_TKILL
  if (info->si_code == SI_TKILL) return true;
#endif
  return info->si_code == SI_USER || info->si_code == SI_QUEUE;
}

static void pass_on(int signal, siginfo_t* info, void*) {
  bool by_process = sent_by_process(info);
  // A command that signals its own group (kill 0) has the signal already.
  bool by_command = by_process && info->si_pid == gChild;
  // An interrupt that reached the command too (from the terminal, or from
  // the command itself) is the command's to act on: how it ends decides
  // (see run_command).
  bool interrupt = signal == SIGINT || signal == SIGQUIT;
  if (interrupt && (!by_process || by_command)) return;
  if (!gRunSignal) gRunSignal = signal;
  if (gChild && !by_command) kill(gChild, signal);
}

CommandEnd run_command(const char* text) {
  // The text goes whole as one argument: /bin/sh parses it, as cmd /C
  // does on Windows. The absolute path spares a PATH search.
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                  const_cast<char*>(text), nullptr};

  // Held back until the child's pid is known, so that the handler can pass
  // on whatever arrives from the start.
  sigset_t passed_on, mask;
  sigemptyset(&passed_on);
  for (int signal : kPassedOn) sigaddset(&passed_on, signal);
  sigprocmask(SIG_BLOCK, &passed_on, &mask);

  // Signals that tovi was started with ignored (nohup, a script's
  // background job) stay ignored, for tovi and, through the exec, for the
  // command. A handler goes back to the default in the command.
  struct sigaction handler = {}, saved[kPassedOnCount];
  handler.sa_sigaction = pass_on;
  handler.sa_flags = SA_SIGINFO;
  sigemptyset(&handler.sa_mask);
  for (int i = 0; i < kPassedOnCount; i++) {
    sigaction(kPassedOn[i], nullptr, &saved[i]);
    // Said again for an ignored one: qemu-user keeps a handler of its own
    // under what it reports as ignored, and the exec would drop that.
    sigaction(kPassedOn[i],
              saved[i].sa_handler == SIG_IGN ? &saved[i] : &handler, nullptr);
  }
  gRunSignal = 0;

  // The command starts with the signal mask tovi was started with.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t child;
  int started =
      posix_spawn(&child, "/bin/sh", nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);

  CommandEnd end = {CommandEnd::kNotStarted, 0, 0, 0};
  if (started == 0) {
    gChild = child;
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    // Waited for without being reaped, so that a signal passed on in the
    // meantime cannot reach another process that took its pid.
    siginfo_t info;
    int waited;
    do {
      waited = waitid(P_PID, child, &info, WEXITED | WNOWAIT);
    } while (waited < 0 && errno == EINTR);
    gChild = 0;
    int status = 0;
    pid_t reaped;
    do {
      reaped = waitpid(child, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0) {
      end.how = CommandEnd::kUnknown;
    } else if (WIFEXITED(status)) {
      end.how = CommandEnd::kExited;
      end.status = WEXITSTATUS(status);
    } else {
      end.how = CommandEnd::kSignalled;
      end.signal = WTERMSIG(status);
    }
  } else {
    sigprocmask(SIG_SETMASK, &mask, nullptr);
  }
  for (int i = 0; i < kPassedOnCount; i++) {
    sigaction(kPassedOn[i], &saved[i], nullptr);
  }

  end.run_signal = gRunSignal;
  // An interrupt from the terminal that ended the command was meant for
  // the whole run: a loop of tovi runs in a script stops at the first
  // Ctrl-C.
  bool interrupted = end.how == CommandEnd::kSignalled &&
                     (end.signal == SIGINT || end.signal == SIGQUIT);
  if (!end.run_signal && interrupted) end.run_signal = end.signal;
  return end;
}

void write_output(const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t written = write(STDOUT_FILENO, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (!gOutputError) gOutputError = written < 0 ? errno : EIO;
      return;
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

// Nothing waits on this side: write_output writes at once.
void flush_output() {}

int output_error() { return gOutputError; }

int open_file(const char* path, uint64_t* size) {
  int file;
  do {
    file = open(path, O_RDONLY | O_CLOEXEC);
  } while (file < 0 && errno == EINTR);  // a FIFO waits for its writer
  if (file < 0) return -1;
  struct stat info;
  *size = 0;
  if (fstat(file, &info) == 0) {
    // A directory opens here, and would read as an error.
    if (S_ISDIR(info.st_mode)) {
      close(file);
      errno = EISDIR;  // what a read would have said
      return -1;
    }
    if (S_ISREG(info.st_mode)) *size = static_cast<uint64_t>(info.st_size);
  }
  return file;
}

long read_file(int file, char* to, size_t size) {
  ssize_t got;
  do {
    got = read(file, to, size);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

void close_file(int file) { close(file); }

// Task files are bytes here: what they hold is passed on as it is.
bool converts_ansi_files() { return false; }

size_t ansi_to_utf8(const char* text, size_t length, char* out, size_t* used) {
  memcpy(out, text, length);
  *used = length;
  return length;
}

bool is_native_help_flag(const char*) { return false; }

const char* manual_reference() { return "tovi(1)"; }

// /bin/sh reads quotes as quotes.
bool interpreter_strips_outer_quotes() { return false; }

bool reads_as_success(int status) { return (status & 0xFF) == 0; }

int status_as_seen(int status) { return status & 0xFF; }

bool interpreter_is_sh() { return true; }

void exit_process(int status) {
  _exit(status);  // the system keeps the low 8 bits: -1 is 255
}

void exit_by_signal(int signal) {
  // Process 1 (a container's entry point) cannot be ended by a signal it
  // does not handle: it says so by its status, as a shell would.
  if (getpid() != 1) {
    // Nothing may keep the signal from acting.
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
  }
  _exit(128 + signal);
}
