// report.cpp: standard output, the usage text, line and runtime errors, and
// the report of tovi --check.
#include "report.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

const char* gProgName = "tovi";
int64_t gLine;
bool gRunFailed;
bool gChecking;
const char* gCheckedPath;

static void (*gCleanup)();

// Where formatted text goes: standard output's buffer, or a warning.
struct Sink {
  void (*put)(Sink* sink, const char* text, size_t length);
};

// What out writes waits here until flush_out, or until it is full: a
// listing or a task's prints leave in a write or two.
static char gBuffer[4096];
static size_t gBuffered;

static void put_output(Sink*, const char* text, size_t length) {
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

static Sink gOutput = {put_output};

static void put_number(Sink* sink, long long value) {
  char digits[24];
  char* at = digits + sizeof digits;
  unsigned long long magnitude =
      value < 0 ? 0 - static_cast<unsigned long long>(value) : value;
  do {
    *--at = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) *--at = '-';
  sink->put(sink, at, static_cast<size_t>(digits + sizeof digits - at));
}

// The conversions tovi's messages use, and no more: %s, %d, %% and the
// 64-bit %d of PRId64 (%ld, %lld or %I64d). Formatting here rather than
// with printf spares every start of tovi the loading of stdio's formatter.
static void format_to(Sink* sink, const char* format, va_list args) {
  for (const char* at = format; *at;) {
    const char* percent = strchr(at, '%');
    if (!percent) {
      sink->put(sink, at, strlen(at));
      break;
    }
    sink->put(sink, at, static_cast<size_t>(percent - at));
    const char* conversion = percent + 1;
    int longs = 0;
    if (strncmp(conversion, "I64", 3) == 0) {
      conversion += 3;
      longs = 2;
    }
    for (; *conversion == 'l'; conversion++) longs++;
    if (*conversion == 's') {
      const char* text = va_arg(args, const char*);
      sink->put(sink, text, strlen(text));
    } else if (*conversion == 'd') {
      put_number(sink, longs == 0   ? va_arg(args, int)
                       : longs == 1 ? va_arg(args, long)
                                    : va_arg(args, long long));
    } else if (*conversion == '%') {
      sink->put(sink, "%", 1);
    } else {
      // No message has another conversion: one added by mistake shows.
      sink->put(
          sink, percent,
          static_cast<size_t>(conversion - percent) + (*conversion != '\0'));
      if (*conversion == '\0') break;
    }
    at = conversion + 1;
  }
}

void out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  format_to(&gOutput, format, args);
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

// The warnings of tovi --check, each a whole line of the report.
struct Warning {
  char* text;
  bool tentative;
  bool dropped;
};
static Warning* gWarnings;
static int gWarningCount;
static int gWarningRoom;

// A warning's text as it is formatted: a string that grows.
struct TextSink {
  Sink sink;
  char* text;
  size_t length;
  size_t room;
};

static void put_text(Sink* sink, const char* text, size_t length) {
  TextSink* to = reinterpret_cast<TextSink*>(sink);
  if (to->length + length + 1 > to->room) {
    size_t room = 2 * (to->length + length + 1);
    char* grown = static_cast<char*>(realloc(to->text, room));
    if (!grown) run_err("Could not allocate a warning.\n");
    to->text = grown;
    to->room = room;
  }
  memcpy(to->text + to->length, text, length);
  to->length += length;
  to->text[to->length] = '\0';
}

static void format_text(TextSink* to, const char* format, ...) {
  va_list args;
  va_start(args, format);
  format_to(&to->sink, format, args);
  va_end(args);
}

int warn(const char* format, ...) {
  TextSink line = {{put_text}, nullptr, 0, 0};
  format_text(&line, "%s:%" PRId64 ": warning: ", gCheckedPath, gLine);
  va_list args;
  va_start(args, format);
  format_to(&line.sink, format, args);
  va_end(args);
  put_text(&line.sink, "\n", 1);
  if (gWarningCount == gWarningRoom) {
    int room = gWarningRoom ? 2 * gWarningRoom : 16;
    Warning* grown =
        static_cast<Warning*>(realloc(gWarnings, room * sizeof(Warning)));
    if (!grown) {
      free(line.text);
      run_err("Could not allocate a warning.\n");
    }
    gWarnings = grown;
    gWarningRoom = room;
  }
  gWarnings[gWarningCount] = {line.text, false, false};
  return gWarningCount++;
}

void make_tentative(int warning) { gWarnings[warning].tentative = true; }

void drop_warning(int warning) { gWarnings[warning].dropped = true; }

// Prints the warnings kept and frees them; tentative ones only when the
// file has loaded in full.
static int print_kept_warnings(bool loaded) {
  int printed = 0;
  for (int i = 0; i < gWarningCount; i++) {
    Warning* warning = &gWarnings[i];
    if (!warning->dropped && (loaded || !warning->tentative)) {
      out("%s", warning->text);
      printed++;
    }
    free(warning->text);
  }
  free(gWarnings);
  gWarnings = nullptr;
  gWarningCount = gWarningRoom = 0;
  return printed;
}

int print_warnings() { return print_kept_warnings(true); }

// A load error of tovi --check: after the warnings made before it, at the
// line it stands at.
static void say_checked_error(const char* message) {
  print_kept_warnings(false);
  out("%s:%" PRId64 ": error: %s", gCheckedPath, gLine, message);
}

void perr(const char* message) {
  if (gChecking) {
    say_checked_error(message);
  } else {
    out("error: line %" PRId64 ": ", gLine);
    out("%s", message);
  }
  terminate(-1);
}

void say_run_error(const char* message) {
  out("Runtime Error: ");
  out("%s", message);
}

void run_err(const char* message) {
  if (gChecking) {
    say_checked_error(message);
  } else {
    say_run_error(message);
  }
  terminate(-1);
}

void say_cannot_open(const char* path) {
  if (gChecking) {
    out("%s: error: Couldn't open %s\n", path, path);
    return;
  }
  out("error: Couldn't open %s\n", path);
  usage(gProgName);
}

void read_err(const char* path, int error) {
  if (gChecking) {
    print_kept_warnings(false);
    out("%s: error: Couldn't read %s: %s\n", path, path, strerror(error));
  } else {
    out("error: Couldn't read %s: %s\n", path, strerror(error));
  }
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
