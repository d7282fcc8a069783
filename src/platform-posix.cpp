// platform-posix.cpp: the command interpreter is /bin/sh, run in a process
// group of its own.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform.h"

// glibc 2.35 and later have the child of posix_spawn take the terminal.
#if defined(__GLIBC__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
#define TOVI_SPAWN_SETS_TERMINAL
#endif

extern char** environ;

// The first errno of a failed write or flush of standard output.
static int gOutputError;

// The signals that a running command hears of. Had tovi died of SIGTERM or
// SIGHUP (a service manager stopping it, a terminal going away), the
// command would go on alone. SIGINT and SIGQUIT typed at the terminal reach
// the command's group, which holds the terminal while it runs; sent by a
// process to tovi, they would be lost.
static const int kPassedOn[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kPassedOnCount = sizeof kPassedOn / sizeof kPassedOn[0];

// The command being waited for, also its process group, while it can still
// be signalled (ended but not yet reaped counts: its pid cannot be reused),
// else 0.
static volatile sig_atomic_t gChild;
// The first signal meant for the whole run that arrived while it ran.
static volatile sig_atomic_t gRunSignal;
// An interrupt that reached tovi itself while the command ran, from the
// terminal or from a process.
static volatile sig_atomic_t gHeardInterrupt;
// Set when tovi is continued after it stopped with its command.
static volatile sig_atomic_t gContinued;
// The interrupt that ended the last command and reached neither tovi nor
// its group: the run ends by it, and tovi's group hears of it too.
static int gGroupInterrupt;

// As process 1 (a container's entry point) tovi has no default actions:
// the system drops every signal that it does not handle, and a
// `docker stop` between two commands would wait out its time-out.
static void end_as_init(int signal) { _exit(128 + signal); }
static const int kEndInit[] = {SIGTERM, SIGINT, SIGHUP};

void start_platform() {
  // Started with SIGCHLD ignored (some service managers and language
  // runtimes do that), the kernel would reap each command itself and
  // waitpid would find no status to report: every command would fail.
  signal(SIGCHLD, SIG_DFL);
  if (getpid() == 1) {
    for (int ending : kEndInit) {
      struct sigaction now;
      sigaction(ending, nullptr, &now);
      if (now.sa_handler == SIG_IGN) continue;  // ignored, it stays so
      struct sigaction handler = {};
      handler.sa_handler = end_as_init;
      sigemptyset(&handler.sa_mask);
      sigaction(ending, &handler, nullptr);
    }
  }
}

static bool sent_by_process(const siginfo_t* info) {
#ifdef SI_TKILL
  if (info->si_code == SI_TKILL) return true;
#endif
  return info->si_code == SI_USER || info->si_code == SI_QUEUE;
}

static void pass_on(int signal, siginfo_t* info, void*) {
  int saved_errno = errno;  // the code it interrupted may still read it
  bool interrupt = signal == SIGINT || signal == SIGQUIT;
  if (interrupt) gHeardInterrupt = signal;
  // An interrupt from the terminal reached tovi's whole group, and is the
  // command's to act on once passed on: how the command ends decides (see
  // run_command). Any other is meant for the run.
  if (!gRunSignal && (!interrupt || sent_by_process(info))) {
    gRunSignal = signal;
  }
  if (gChild) {
    kill(-gChild, signal);
    // A stopped command would hold the signal until continued.
    kill(-gChild, SIGCONT);
  }
  errno = saved_errno;
}

static void note_continued(int) { gContinued = 1; }

// The controlling terminal, opened at the first command, or -1 when tovi
// has none.
static int gTerminal = -2;

static int controlling_terminal() {
  if (gTerminal == -2) gTerminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
  return gTerminal;
}

// The group of the last command that tovi could not take the terminal back
// from (see take_terminal_back), or 0.
static pid_t gLeftWith;

// Whether tovi's process group is the terminal's foreground group: the one
// that the terminal's keys signal and that may read from it.
static bool holds_foreground(int terminal) {
  if (terminal < 0) return false;
  pid_t own = getpgrp();
  pid_t foreground = tcgetpgrp(terminal);
  if (own != 0) return foreground == own;
  // tovi's group was made outside its PID namespace: `unshare --pid --fork`
  // starts it as process 1 in the group of unshare, which a shell runs as
  // a job. Neither that group nor the shell's has a number here (both read
  // 0), and taking the terminal on that alone would take it from the shell
  // when the job runs in the background. A group with a number is one of
  // tovi's commands: the one left holding the terminal counts as tovi's.
  if (foreground != 0) return foreground == gLeftWith;
  // Else the system tells: a read of no bytes from the background, with
  // SIGTTIN ignored, fails with EIO, and in the foreground reads nothing.
  struct sigaction ignore = {}, saved;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTTIN, &ignore, &saved);
  char none;
  ssize_t got;
  do {
    got = read(terminal, &none, 0);
  } while (got < 0 && errno == EINTR);
  sigaction(SIGTTIN, &saved, nullptr);
  return got == 0;
}

// Makes group the terminal's foreground group. From the background that
// takes SIGTTOU held back, which would stop tovi otherwise.
static void give_terminal(int terminal, pid_t group) {
  sigset_t ttou, mask;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &mask);
  tcsetpgrp(terminal, group);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// Gives the terminal back to tovi's group from the command's. A group made
// outside tovi's PID namespace has no number to give it by: the terminal
// stays with the command's group, which stands for tovi's until the next
// command takes it (and the shell takes it back when the job ends).
static void take_terminal_back(int terminal, pid_t child) {
  if (getpgrp() == 0) {
    gLeftWith = child;
    return;
  }
  give_terminal(terminal, getpgrp());
}

// Who holds the terminal while a command runs.
struct Foreground {
  int terminal;  // -1 without one
  bool allowed;  // whether tovi hands its foreground to the command
  bool handed;   // whether the command's group holds it now
  // As process 1: the signal by which the command stopped to wait for the
  // terminal, which another group holds, while tovi listens for SIGCONT
  // (see follow_stop); else 0.
  int waits;
};

// SIGCONT as it was before tovi listened for it.
static struct sigaction gSavedContinue;

static void listen_for_continue(Foreground* foreground, int signal) {
  struct sigaction continued = {};
  continued.sa_handler = note_continued;
  sigemptyset(&continued.sa_mask);
  gContinued = 0;
  sigaction(SIGCONT, &continued, &gSavedContinue);
  foreground->waits = signal;
}

static void stop_listening(Foreground* foreground) {
  if (!foreground->waits) return;
  sigaction(SIGCONT, &gSavedContinue, nullptr);
  foreground->waits = 0;
}

// The command stopped by signal. Before it had a group of its own, the
// terminal stopped tovi with it (Ctrl-Z, or a read or a write from the
// background): tovi's group stops by the same signal now, so that the
// shell sees the job stop, and goes on with the command when continued (fg
// hands it the terminal again, bg does not). A SIGSTOP sent to the command
// alone is the sender's business: tovi waits, as before.
static void follow_stop(pid_t child, int signal, Foreground* foreground) {
  if (signal != SIGTSTP && signal != SIGTTIN && signal != SIGTTOU) return;
  bool wants_terminal = signal != SIGTSTP;
  if (wants_terminal && !foreground->handed &&
      holds_foreground(foreground->terminal)) {
    // tovi's group holds the terminal that the command asks for, which it
    // could use when it shared tovi's group.
    give_terminal(foreground->terminal, child);
    foreground->handed = true;
    kill(-child, SIGCONT);
    return;
  }
  if (getpid() == 1) {
    // Process 1 cannot stop, and whoever started it (unshare, a container's
    // runtime) would stop without it while the command ran on under the
    // shell's prompt. The stop is not passed on: a Ctrl-Z is dropped, the
    // command goes on and keeps the terminal, and the job stays in the
    // foreground, as a stop for process 1 itself is dropped.
    if (!wants_terminal) {
      kill(-child, SIGCONT);
    } else if (!foreground->waits) {
      // A command that waits for the terminal, which another group holds
      // (the shell's: the job runs in the background), stays stopped, since
      // continued it would only stop again. The rest of tovi's group stops
      // (unshare, which the shell then shows as stopped), and `fg`, which
      // gives that group the terminal and continues it, tovi with it, gives
      // the command the terminal. Nothing stops where the group is tovi
      // alone or orphaned: no one is there to continue it.
      listen_for_continue(foreground, signal);
      kill(0, signal);
    }
    return;
  }
  if (foreground->handed) {
    give_terminal(foreground->terminal, getpgrp());
    foreground->handed = false;
  }
  struct sigaction continued = {}, saved;
  continued.sa_handler = note_continued;
  sigemptyset(&continued.sa_mask);
  sigaction(SIGCONT, &continued, &saved);
  gContinued = 0;
  kill(0, signal);  // tovi stops here, until continued
  sigaction(SIGCONT, &saved, nullptr);
  if (!gContinued) {
    // The signal did not stop tovi: its group is orphaned (no shell is
    // there to continue it), or it ignores the signal.
    // A Ctrl-Z is then dropped, as the system drops it for such a group; a
    // command that waits for the terminal stays stopped, since continued it
    // would only stop again.
    if (wants_terminal) return;
  } else if (foreground->allowed && holds_foreground(foreground->terminal)) {
    give_terminal(foreground->terminal, child);
    foreground->handed = true;
  }
  kill(-child, SIGCONT);
}

// Waits until the command has ended, without reaping it, so that a signal
// passed on meanwhile cannot reach another process that took its pid. Every
// other child that ends is reaped on the way: as process 1 tovi inherits
// the orphans of its commands, which nothing else would reap.
static void wait_for_end(pid_t child, Foreground* foreground) {
  for (;;) {
    if (foreground->waits && gContinued) {
      gContinued = 0;
      if (holds_foreground(foreground->terminal)) {
        stop_listening(foreground);
        give_terminal(foreground->terminal, child);
        foreground->handed = true;
        kill(-child, SIGCONT);
      } else {
        // Continued in the background (bg): the job stops again, as the
        // command would.
        kill(0, foreground->waits);
      }
    }
    siginfo_t info;
    info.si_pid = 0;
    if (waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WNOWAIT) < 0) {
      if (errno == EINTR) continue;
      break;  // nothing to wait for: the reap after this says so
    }
    siginfo_t taken;
    if (info.si_pid != child) {
      // Reaped, or its stop taken, so that the wait goes on.
      waitid(P_PID, info.si_pid, &taken, WEXITED | WSTOPPED | WNOHANG);
      continue;
    }
    if (info.si_code != CLD_STOPPED) break;
    waitid(P_PID, child, &taken, WSTOPPED | WNOHANG);
    follow_stop(child, info.si_status, foreground);
  }
  stop_listening(foreground);
}

static int index_of(int signal) {
  for (int i = 0; i < kPassedOnCount; i++) {
    if (kPassedOn[i] == signal) return i;
  }
  return -1;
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
  gHeardInterrupt = 0;

  // The command runs in a process group of its own, so that a signal
  // passed on reaches all of it: /bin/sh starts the programs of a command
  // in processes of their own (both sides of a pipe), and a signal for the
  // shell alone would leave them running. While tovi's group holds the
  // terminal, the command's group holds it instead, as a shell hands it to
  // a job: the terminal's keys signal the command and it can read there.
  // Started with SIGINT ignored, tovi is a background job of a shell that
  // has no job control: the foreground is that shell's, and stays so.
  int sigint = index_of(SIGINT);
  Foreground foreground = {controlling_terminal(),
                           saved[sigint].sa_handler != SIG_IGN, false, 0};
  foreground.handed =
      foreground.allowed && holds_foreground(foreground.terminal);

  // The command starts with the signal mask tovi was started with.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
#ifdef TOVI_SPAWN_SETS_TERMINAL
  // The child takes the terminal itself, before the exec: a command that
  // reads from the terminal at once must not find it tovi's.
  if (foreground.handed) {
    posix_spawn_file_actions_addtcsetpgrp_np(&actions, foreground.terminal);
  }
#endif
  pid_t child;
  int started =
      posix_spawn(&child, "/bin/sh", &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);

  CommandEnd end = {CommandEnd::kNotStarted, 0, 0, 0};
  bool held_terminal = false;
  if (started == 0) {
    gChild = child;
#ifndef TOVI_SPAWN_SETS_TERMINAL
    if (foreground.handed) give_terminal(foreground.terminal, child);
#endif
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    wait_for_end(child, &foreground);
    gChild = 0;
    held_terminal = foreground.handed;
    if (held_terminal) take_terminal_back(foreground.terminal, child);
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
    // Children that ended while the command did, after it in the wait's
    // order.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  } else {
    sigprocmask(SIG_SETMASK, &mask, nullptr);
  }
  for (int i = 0; i < kPassedOnCount; i++) {
    sigaction(kPassedOn[i], &saved[i], nullptr);
  }

  end.run_signal = gRunSignal;
  // An interrupt that ended the command was meant for the whole run: a
  // loop of tovi runs in a script stops at the first Ctrl-C. Not one that
  // tovi was started with ignored: that never ends tovi.
  gGroupInterrupt = 0;
  bool interrupted = (end.signal == SIGINT || end.signal == SIGQUIT) &&
                     saved[index_of(end.signal)].sa_handler != SIG_IGN;
  if (!end.run_signal && interrupted) {
    end.run_signal = end.signal;
    // Typed at the terminal that the command held, it reached the command's
    // group alone; before the command had a group of its own the terminal
    // sent it to tovi's group, where a script that runs tovi hears it too.
    if (held_terminal && gHeardInterrupt != end.signal) {
      gGroupInterrupt = end.signal;
    }
  }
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

bool is_regular_file(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool working_folder(char* to, size_t size) {
  return getcwd(to, size) != nullptr;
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
    // The rest of tovi's group (a script that runs it, make) hears the
    // interrupt as it heard it from the terminal before the command had a
    // group of its own. tovi ends by it here.
    if (signal == gGroupInterrupt) kill(0, signal);
    raise(signal);
  }
  _exit(128 + signal);
}
