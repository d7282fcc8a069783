// report.cpp: standard output, the usage text, failures and the way out.
#include "report.h"

#include <cinttypes>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "text.h"

const char* gProgName = "tovi";
bool gRunFailed;

static void (*gCleanup)();

// Where formatted text goes: standard output's buffer, a bounded buffer or
// a string that grows.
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
// 64-bit %d of PRId64 (%ld, %lld or %I64d), %c, and %.*s for a part of a
// text. Formatting here rather than with printf spares every start of tovi
// the loading of stdio's formatter.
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
    } else if (strncmp(conversion, ".*s", 3) == 0) {
      // A part of a text: at most so many bytes of it.
      conversion += 2;
      int most = va_arg(args, int);
      const char* text = va_arg(args, const char*);
      size_t length = 0;
      while (static_cast<int>(length) < most && text[length]) length++;
      sink->put(sink, text, length);
    } else if (*conversion == 'c') {
      char byte = static_cast<char>(va_arg(args, int));
      sink->put(sink, &byte, 1);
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

struct BoundedSink {
  Sink sink;
  char* to;
  size_t size;
  size_t length;
};

static void put_bounded(Sink* sink, const char* text, size_t length) {
  BoundedSink* into = reinterpret_cast<BoundedSink*>(sink);
  size_t room = into->size - 1 - into->length;
  if (length > room) length = room;
  memcpy(into->to + into->length, text, length);
  into->length += length;
  into->to[into->length] = '\0';
}

size_t format_into(char* to, size_t size, const char* format, ...) {
  BoundedSink into = {{put_bounded}, to, size, 0};
  to[0] = '\0';
  va_list args;
  va_start(args, format);
  format_to(&into.sink, format, args);
  va_end(args);
  return into.length;
}

struct GrowingSink {
  Sink sink;
  char* text;
  size_t room;
  size_t length;
  bool failed;
};

static void put_growing(Sink* sink, const char* text, size_t length) {
  GrowingSink* into = reinterpret_cast<GrowingSink*>(sink);
  while (!into->failed && into->length + length >= into->room) {
    into->failed = !make_room(&into->text, &into->room, into->room);
  }
  if (into->failed) return;
  memcpy(into->text + into->length, text, length);
  into->length += length;
  into->text[into->length] = '\0';
}

char* format_new(const char* format, va_list args) {
  // Most texts are short: formatted once on the stack, and then copied to
  // memory of their own size, they cost one allocation instead of a
  // doubling for every few bytes.
  char first[512];
  BoundedSink bounded = {{put_bounded}, first, sizeof first, 0};
  first[0] = '\0';
  va_list again;
  va_copy(again, args);
  format_to(&bounded.sink, format, again);
  va_end(again);
  if (bounded.length < sizeof first - 1) {
    char* text = static_cast<char*>(malloc(bounded.length + 1));
    if (text) memcpy(text, first, bounded.length + 1);
    return text;
  }
  GrowingSink into = {{put_growing}, nullptr, 0, 0, false};
  put_growing(&into.sink, "", 0);  // an empty text is a text too
  format_to(&into.sink, format, args);
  if (into.failed) {
    free(into.text);
    return nullptr;
  }
  return into.text;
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

void say_failure(const Failure& failure) {
  switch (failure.kind) {
    case Failure::kLineError:
      out("error: line %" PRId64 ": ", failure.line);
      out("%s", failure.message);
      break;
    case Failure::kRuntimeError:
      say_run_error(failure.message);
      break;
    case Failure::kCannotOpen:
      out("error: Couldn't open %s\n", failure.path);
      usage(gProgName);
      break;
    case Failure::kCannotRead:
      out("error: Couldn't read %s: %s\n", failure.path,
          strerror(failure.error));
      break;
  }
}

// A copy of text in to, which holds size bytes; nullptr stays nullptr.
static const char* keep_text(const char* text, char* to, size_t size) {
  if (!text) return nullptr;
  format_into(to, size, "%s", text);
  return to;
}

void fail(Load* load, const Failure& failure) {
  bool per_line = failure.kind == Failure::kLineError && load->keep_going;
  Protection* protection = load->protection;
  while (protection && protection->per_line && !per_line) {
    protection = protection->previous;
  }
  if (protection) {
    // The frames between here and the protection go, and the texts they
    // held with them. The message and the path outlive them.
    Failure& caught = load->caught;
    caught = failure;
    caught.path =
        keep_text(failure.path, load->caught_path, sizeof load->caught_path);
    caught.detail = keep_text(failure.detail, load->caught_detail,
                              sizeof load->caught_detail);
    caught.text =
        keep_text(failure.text, load->caught_text, sizeof load->caught_text);
    caught.reason = keep_text(failure.reason, load->caught_reason,
                              sizeof load->caught_reason);
    longjmp(protection->jump, 1);
  }
  if (load->failure_handler) load->failure_handler(load, failure);
  say_failure(failure);
  terminate(-1);  // a handler that came back has said what it had to
}

static Failure failure_at(const Load* load, Failure::Kind kind,
                          const char* message) {
  return {kind,    message, load->gLinePath, load->gLine, 0,
          nullptr, nullptr, nullptr,         load->depth};
}

void perr(Load* load, const char* message) {
  fail(load, failure_at(load, Failure::kLineError, message));
}

void perr_about(Load* load, const char* message, const char* name,
                const char* text) {
  Failure failure = failure_at(load, Failure::kLineError, message);
  failure.detail = name;
  failure.text = text;
  fail(load, failure);
}

void run_err(Load* load, const char* message) {
  fail(load, failure_at(load, Failure::kRuntimeError, message));
}

void say_run_error(const char* message) {
  out("Runtime Error: ");
  out("%s", message);
}

void read_err(Load* load, const char* path, int error) {
  Failure failure = failure_at(load, Failure::kCannotRead, nullptr);
  failure.path = path;
  failure.line = 0;
  failure.error = error;
  fail(load, failure);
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
