// report.h: everything tovi prints, and the one way a run ends.
// Owns gProgName, gLine and gLinePath, the place that every failure shows,
// and gRunFailed. perr, run_err and terminate end the process and never
// return; every other unit stops through them, main included. How a
// failure is said is chosen once, at start: the run's own words, the
// report of tovi --check, or a load that hands the failure back to its
// caller.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define TOVI_PRINTF(format_index) \
  __attribute__((format(printf, format_index, format_index + 1)))
#else
#define TOVI_PRINTF(format_index)
#endif

extern const char* gProgName;
// The line being loaded (counted within its own file) or the body line
// being run. 64 bits: a file may hold more than 2^31 lines.
extern int64_t gLine;
// The file whose lines gLine counts while a file is loaded; nullptr while
// a task runs. A run's own messages never name it.
extern const char* gLinePath;
// Set by a failure after which the run goes on (a call of an undefined
// task): terminate then ends with -1 where the system would have reported
// success.
extern bool gRunFailed;

// The one output function: printf's way to standard output, for the
// conversions tovi's messages use (%s, %d, PRId64). User text is always an
// argument, never the format.
TOVI_PRINTF(1) void out(const char* format, ...);
// The same formatting into to, which holds size bytes: what does not fit is
// dropped, and the text is always terminated. Returns its length.
TOVI_PRINTF(3)
size_t format_into(char* to, size_t size, const char* format, ...);
// The same formatting into memory from malloc; nullptr when none was had.
char* format_new(const char* format, va_list args);
// Hands buffered output to the system, so that it comes before whatever a
// command started next writes.
void flush_out();

void usage(const char* prog_name);

// A failure that ends a load or a run, where it was found.
struct Failure {
  enum Kind {
    kLineError,     // message, at gLine of gLinePath
    kRuntimeError,  // message
    kCannotOpen,    // the file named on the command line; error is an errno
    kCannotRead,    // a task file being read; error is an errno
  } kind;
  const char* message;  // with its "\n"; nullptr for kCannotOpen/kCannotRead
  const char* path;     // the file; nullptr while a task runs
  int64_t line;         // 0 when the failure is no line's
  int error;
  // What a line error is about, which a run does not say and --check does:
  // the name of an undefined variable, and the line it stands in.
  const char* detail;
  const char* text;
};
// What is done with a failure: it never returns. By default the run's own
// report, then terminate(-1).
using FailureHandler = void (*)(const Failure& failure);
// Returns the handler it replaces; nullptr puts the default back.
FailureHandler set_failure_handler(FailureHandler handler);

[[noreturn]] void perr(const char* message);
// A line error about name, met in text.
[[noreturn]] void perr_about(const char* message, const char* name,
                             const char* text);
[[noreturn]] void run_err(const char* message);
// Writes the runtime error of run_err and goes on: the caller ends the run
// its own way.
void say_run_error(const char* message);
// The file named on the command line cannot be opened (error: its errno).
[[noreturn]] void open_err(const char* path, int error);
// A task file that the system failed to read, with its reason (an errno).
[[noreturn]] void read_err(const char* path, int error);
// Runs the cleanup, flushes standard output and ends the process with status.
// When output was lost, says so on standard error; then, as after any failure
// the run went on from, a status that reads as success becomes -1.
[[noreturn]] void terminate(int status);
// As terminate, but the process ends by signal, as one that it killed.
[[noreturn]] void terminate_by_signal(int signal);
// What terminate releases before the process ends: main registers it, since
// the tables it frees belong to the units above this one.
void set_cleanup(void (*cleanup)());
