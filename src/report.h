// report.h: everything tovi prints, and the one way a run ends.
// Owns gProgName, gLine, the number that every line error shows, and
// gRunFailed. perr, run_err and terminate end the process and never return;
// every other unit stops through them, main included.
#pragma once

#include <cstdint>

extern const char* gProgName;
// The line being loaded (counted within its own file) or the body line
// being run. 64 bits: a file may hold more than 2^31 lines.
extern int64_t gLine;
// Set by a failure after which the run goes on (a call of an undefined
// task): terminate then ends with -1 where the system would have reported
// success.
extern bool gRunFailed;

// The one output function: printf to standard output. User text is always
// an argument, never the format.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void out(const char* format, ...);
// Hands buffered output to the system, so that it comes before whatever a
// command started next writes.
void flush_out();

void usage(const char* prog_name);
[[noreturn]] void perr(const char* message);
[[noreturn]] void run_err(const char* message);
// Writes the runtime error of run_err and goes on: the caller ends the run
// its own way.
void say_run_error(const char* message);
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
