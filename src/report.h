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
// task): terminate then ends with -1 where the status would have been 0.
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
// Runs the cleanup, flushes standard output and ends the process with status.
// When output was lost, says so on standard error; then, as after any failure
// the run went on from, a status of 0 becomes -1.
[[noreturn]] void terminate(int status);
// What terminate releases before the process ends: main registers it, since
// the tables it frees belong to the units above this one.
void set_cleanup(void (*cleanup)());
