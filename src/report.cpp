// report.cpp: standard output, the usage text, line and runtime errors.
#include "report.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform.h"

const char* gProgName = "tovi";
int64_t gLine;
bool gRunFailed;

static void (*gCleanup)();

void out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_output(format, args);
  va_end(args);
}

void flush_out() { flush_output(); }

void usage(const char* prog_name) {
  out("usage: %s InputFile <Task>\n", prog_name);
  out("tovi v%s\n", TOVI_VERSION);
}

void perr(const char* message) {
  out("error: line %" PRId64 ": ", gLine);
  out("%s", message);
  terminate(-1);
}

void run_err(const char* message) {
  out("Runtime Error: ");
  out("%s", message);
  terminate(-1);
}

void set_cleanup(void (*cleanup)()) { gCleanup = cleanup; }

void terminate(int status) {
  if (gCleanup) gCleanup();
  // Neither way out of the process runs the runtime's exit-time flush, and
  // output going to a pipe or a file is still in the buffer.
  flush_out();
  // The run went on without its output, since its commands are the job;
  // standard error is the one place left to say so.
  if (int error = output_error()) {
    fprintf(stderr, "tovi: cannot write standard output: %s\n",
            strerror(error));
    gRunFailed = true;
  }
  if (gRunFailed && status == 0) status = -1;
  exit_process(status);
}
