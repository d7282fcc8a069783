// report.h: everything tovi prints, and the one way a run ends.
// Owns gProgName, gLine, the number that every line error shows,
// gRunFailed, and the report of tovi --check (gChecking, gCheckedPath and
// the warnings). perr, run_err and terminate end the process and never
// return; every other unit stops through them, main included.
#pragma once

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
// Set by a failure after which the run goes on (a call of an undefined
// task): terminate then ends with -1 where the system would have reported
// success.
extern bool gRunFailed;

// The one output function: printf's way to standard output, for the
// conversions tovi's messages use (%s, %d, PRId64). User text is always an
// argument, never the format.
TOVI_PRINTF(1) void out(const char* format, ...);
// Hands buffered output to the system, so that it comes before whatever a
// command started next writes.
void flush_out();

void usage(const char* prog_name);
[[noreturn]] void perr(const char* message);
[[noreturn]] void run_err(const char* message);
// Writes the runtime error of run_err and goes on: the caller ends the run
// its own way.
void say_run_error(const char* message);
// The file named on the command line cannot be opened: says so, with the
// usage text. The caller ends the run.
void say_cannot_open(const char* path);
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

// tovi --check loads a task file as a run would and reports, in the GNU
// format that editors and CI read, each warning as
// "PATH:LINE: warning: MESSAGE" and the load error, if any, as
// "PATH:LINE: error: MESSAGE" (a file that cannot be opened or read:
// "PATH: error: MESSAGE"). Warnings are kept, in the order they were made,
// and printed at the end or before the error.
extern bool gChecking;
// The file whose lines are being loaded, as its path was given.
extern const char* gCheckedPath;
// Keeps a warning about line gLine of gCheckedPath. Returns its number.
TOVI_PRINTF(1) int warn(const char* format, ...);
// A warning kept may be taken back once the whole file is loaded (a call
// of a task defined further down); an error leaves it out.
void make_tentative(int warning);
void drop_warning(int warning);
// Prints the warnings kept and returns how many there were.
int print_warnings();
