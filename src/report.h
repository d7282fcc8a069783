// report.h: everything tovi prints, and the one way a run ends.
// Owns gProgName and gRunFailed; the place a failure shows is its load's
// (gLine and gLinePath of a Load). perr and run_err never return: the
// failure goes to a protection of the load, or to its failure handler (the
// run's own words, or the report of tovi --check), which ends the process
// through terminate; every other unit stops through them, main included.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "load.h"

#if defined(__GNUC__)
#define TOVI_PRINTF(format_index) \
  __attribute__((format(printf, format_index, format_index + 1)))
#else
#define TOVI_PRINTF(format_index)
#endif

extern const char* gProgName;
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

// A failure goes to the innermost protection of the load that takes it (a
// line error to one per line when the load keeps going, anything else to
// one of the whole load), copied into load->caught; without one, to the
// load's failure handler, by default the run's own report and then
// terminate(-1). It never returns.
[[noreturn]] void fail(Load* load, const Failure& failure);
// The run's own words for a failure.
void say_failure(const Failure& failure);

[[noreturn]] void perr(Load* load, const char* message);
// A line error about name, met in text.
[[noreturn]] void perr_about(Load* load, const char* message, const char* name,
                             const char* text);
[[noreturn]] void run_err(Load* load, const char* message);
// Writes the runtime error of run_err and goes on: the caller ends the run
// its own way.
void say_run_error(const char* message);
// A task file that the system failed to read, with its reason (an errno).
[[noreturn]] void read_err(Load* load, const char* path, int error);
// Runs the cleanup, flushes standard output and ends the process with status.
// When output was lost, says so on standard error; then, as after any failure
// the run went on from, a status that reads as success becomes -1.
[[noreturn]] void terminate(int status);
// As terminate, but the process ends by signal, as one that it killed.
[[noreturn]] void terminate_by_signal(int signal);
// What terminate releases before the process ends: main registers it, since
// the tables it frees belong to the units above this one.
void set_cleanup(void (*cleanup)());
