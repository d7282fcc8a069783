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

// What out writes waits here until flush_out, or until it is full: a
// listing or a task's prints leave in a write or two.
static char gBuffer[4096];
static size_t gBuffered;

static void put(const char* text, size_t length) {
  while (length > 0) {
    if (gBuffered == sizeof gBuffer) {
      write_output(gBuffer, gBuffered);
      gBuffered = 0;
    }
    size_t part = sizeof gBuffer - gBuffered;
    if (part > length) part = length;
    memcpy(gBuffer + gBuffered, text, part);
    gBuffered += part;
    text += part;
    length -= part;
  }
}

static void put_number(long long value) {
  char digits[24];
  char* at = digits + sizeof digits;
  unsigned long long magnitude =
      value < 0 ? 0 - static_cast<unsigned long long>(value) : value;
  do {
    *--at = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) *--at = '-';
  put(at, static_cast<size_t>(digits + sizeof digits - at));
}

// The conversions tovi's messages use, and no more: %s, %d, %% and the
// 64-bit %d of PRId64 (%ld, %lld or %I64d). Formatting here rather than
// with printf spares every start of tovi the loading of stdio's formatter.
void out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  for (const char* at = format; *at;) {
    const char* percent = strchr(at, '%');
    if (!percent) {
      put(at, strlen(at));
      break;
    }
    put(at, static_cast<size_t>(percent - at));
    const char* spec = percent + 1;
    int longs = 0;
    if (strncmp(spec, "I64", 3) == 0) {
      spec += 3;
      longs = 2;
    }
    for (; *spec == 'l'; spec++) longs++;
    if (*spec == 's') {
      const char* text = va_arg(args, const char*);
      put(text, strlen(text));
    } else if (*spec == 'd') {
      put_number(longs == 0   ? va_arg(args, int)
                 : longs == 1 ? va_arg(args, long)
                              : va_arg(args, long long));
    } else if (*spec == '%') {
      put("%", 1);
    } else {
      // No message has another conversion: one added by mistake shows.
      put(percent, static_cast<size_t>(spec - percent) + (*spec != '\0'));
      if (*spec == '\0') break;
    }
    at = spec + 1;
  }
  va_end(args);
}

void flush_out() {
  write_output(gBuffer, gBuffered);
  gBuffered = 0;
  flush_output();
}

void usage(const char* prog_name) {
  out("usage: %s InputFile <Task>\n", prog_name);
  out("tovi v%s\n", TOVI_VERSION);
}

void perr(const char* message) {
  out("error: line %" PRId64 ": ", gLine);
  out("%s", message);
  terminate(-1);
}

void say_run_error(const char* message) {
  out("Runtime Error: ");
  out("%s", message);
}

void run_err(const char* message) {
  say_run_error(message);
  terminate(-1);
}

void read_err(const char* path, int error) {
  out("error: Couldn't read %s: %s\n", path, strerror(error));
  terminate(-1);
}

void set_cleanup(void (*cleanup)()) { gCleanup = cleanup; }

// Everything but the way out: the tables released, the output pushed, and
// lost output reported.
static void finish() {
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
}

void terminate(int status) {
  finish();
  if (gRunFailed && reads_as_success(status)) status = -1;
  exit_process(status);
}

void terminate_by_signal(int signal) {
  finish();
  exit_by_signal(signal);
}
