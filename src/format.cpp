// format.cpp: a task file in its canonical layout, the proof that it loads
// as before, its safe write and its diff.
//
// One load of the old text drives the formatting: the loader tells what
// each line is, and the formatter rewrites that line from the file's own
// bytes, which it reads beside the loader, so that comments, encodings and
// line breaks pass through as they are. Lines that the loader passes over
// without telling (outside a task body, no statement, no '$' or '=') are
// laid out by their look alone. The same listener hashes what the load
// holds; a load of the new text is hashed alike, and its tables are
// compared with the old ones entry by entry.
#include "format.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "platform.h"
#include "replace.h"
#include "report.h"
#include "text.h"

// ---- Buffers and messages ------------------------------------------------

void free_format_buffer(FormatBuffer* buffer) {
  free(buffer->bytes);
  *buffer = {};
}

static bool append(FormatBuffer* buffer, const char* bytes, size_t length) {
  if (length > buffer->room - buffer->length) {
    size_t room = buffer->room ? buffer->room : 4096;
    while (room - buffer->length < length) {
      if (room > SIZE_MAX / 2) return false;
      room *= 2;
    }
    char* grown = static_cast<char*>(realloc(buffer->bytes, room));
    if (!grown) return false;
    buffer->bytes = grown;
    buffer->room = room;
  }
  if (length) memcpy(buffer->bytes + buffer->length, bytes, length);
  buffer->length += length;
  return true;
}

TOVI_PRINTF(1) static char* say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = format_new(format, args);
  va_end(args);
  return text;
}

void free_format_report(FormatReport* report) {
  free_load_failure(&report->failure);
  free(report->message);
  report->message = nullptr;
}

// ---- The old text's bytes -------------------------------------------------

// Read in stretches this large; a line longer than kLongLine bytes cannot
// be formatted (the loader cuts it anyway) and passes through in pieces.
constexpr size_t kRawSize = 256 * 1024;
constexpr size_t kLongLine = 64 * 1024;
static_assert(kLongLine * 2 < kRawSize, "a line and its break fit twice");

// The bytes that end a line or the text, as the loader reads it, and the
// comment's '#'.
constexpr char kEnders[4] = {'\n', '\r', '\0', '\x1a'};
constexpr int kHash = 4;

struct RawText {
  int file;  // -1: memory
  const char* memory;
  size_t memory_left;
  char* buffer;
  size_t start, end;  // the bytes read and not yet taken
  bool source_ended;
  int width;  // 2 for UTF-16, whose units are compared as numbers
  bool big_endian;
  bool stopped;  // at a NUL or a Ctrl-Z: the rest passes as it is
  int error;     // of a read that failed
  // Where each of kEnders next stands in the buffer (end: nowhere), or
  // SIZE_MAX when not looked for since the last read: a byte that few
  // lines hold costs one search of the stretch.
  size_t next[5];  // kEnders, then '#'
};

static inline unsigned unit_of(const char* at, int width, bool big_endian) {
  const unsigned char* byte = reinterpret_cast<const unsigned char*>(at);
  if (width == 1) return byte[0];
  return big_endian ? (byte[0] << 8 | byte[1]) : (byte[1] << 8 | byte[0]);
}

static bool fill_raw(RawText* raw) {
  // What the searches found in the bytes kept stays found; one that found
  // nothing goes on in the new bytes alone, so each byte is searched once.
  const size_t kept = raw->end - raw->start;
  bool none[5];
  for (int i = 0; i < 5; i++) {
    size_t& next = raw->next[i];
    none[i] = next == raw->end;
    next = next == SIZE_MAX || next < raw->start ? SIZE_MAX : next - raw->start;
  }
  if (raw->start > 0) {
    memmove(raw->buffer, raw->buffer + raw->start, kept);
    raw->end = kept;
    raw->start = 0;
  }
  while (!raw->source_ended && raw->end < kRawSize) {
    size_t want = kRawSize - raw->end;
    if (raw->file < 0) {
      size_t got = want < raw->memory_left ? want : raw->memory_left;
      memcpy(raw->buffer + raw->end, raw->memory, got);
      raw->memory += got;
      raw->memory_left -= got;
      raw->end += got;
      if (raw->memory_left == 0) raw->source_ended = true;
      continue;
    }
    long got = read_file(raw->file, raw->buffer + raw->end, want);
    if (got < 0) {
      raw->error = errno;
      return false;
    }
    if (got == 0) raw->source_ended = true;
    raw->end += static_cast<size_t>(got);
  }
  for (int i = 0; i < 5; i++) {
    if (!none[i] || raw->next[i] == SIZE_MAX) continue;
    const char byte = i < 4 ? kEnders[i] : '#';
    const void* at = memchr(raw->buffer + kept, byte, raw->end - kept);
    raw->next[i] =
        at ? static_cast<size_t>(static_cast<const char*>(at) - raw->buffer)
           : raw->end;
  }
  return true;
}

// Reads the first stretch and the byte-order mark, as the reader judges
// it, which is the first bytes of what passes on as it is.
static bool open_raw(RawText* raw, size_t* mark) {
  raw->buffer = static_cast<char*>(malloc(kRawSize));
  if (!raw->buffer || !fill_raw(raw)) return false;
  const unsigned char* start = reinterpret_cast<unsigned char*>(raw->buffer);
  raw->width = 1;
  *mark = 0;
  if (raw->end >= 2 && start[0] == 0xFF && start[1] == 0xFE) {
    raw->width = 2;
    *mark = 2;
  } else if (raw->end >= 2 && start[0] == 0xFE && start[1] == 0xFF) {
    raw->width = 2;
    raw->big_endian = true;
    *mark = 2;
  } else if (raw->end >= 3 && start[0] == 0xEF && start[1] == 0xBB &&
             start[2] == 0xBF) {
    *mark = 3;
  }
  return true;
}

static void close_raw(RawText* raw) {
  free(raw->buffer);
  raw->buffer = nullptr;
  if (raw->file >= 0) close_file(raw->file);
  raw->file = -1;
}

// Where ender i of kEnders next stands at or after from, searched again
// only once from has passed the occurrence found last.
static size_t next_ender(RawText* raw, int i, size_t from) {
  size_t& next = raw->next[i];
  if (next == SIZE_MAX || next < from) {
    const void* at = memchr(raw->buffer + from, kEnders[i], raw->end - from);
    next = at ? static_cast<size_t>(static_cast<const char*>(at) - raw->buffer)
              : raw->end;
  }
  return next;
}

// The first byte of kEnders in [from, to), or to.
static size_t find_ender(RawText* raw, size_t from, size_t to) {
  if (raw->width == 2) {
    for (size_t at = from; at + 2 <= to; at += 2) {
      unsigned unit = unit_of(raw->buffer + at, 2, raw->big_endian);
      if (unit == '\n' || unit == '\r' || unit == 0 || unit == 0x1a) {
        return at;
      }
    }
    return to;
  }
  size_t first = to;
  for (int i = 0; i < 4; i++) {
    size_t next = next_ender(raw, i, from);
    if (next < first) first = next;
  }
  return first;
}

// Where the next '#' from from stands, or the end of what is read.
static size_t find_hash(RawText* raw, size_t from) {
  size_t& next = raw->next[kHash];
  if (next == SIZE_MAX || next < from) {
    const void* at = memchr(raw->buffer + from, '#', raw->end - from);
    next = at ? static_cast<size_t>(static_cast<const char*>(at) - raw->buffer)
              : raw->end;
  }
  return next;
}

// A line: length bytes and then brk bytes of line break; a piece of a line
// longer than kLongLine is a long one, and the next lines taken are the
// rest of it.
struct RawLine {
  const char* bytes;
  size_t length;
  size_t brk;
  bool long_line;
};

// 1 and the next line, 0 at the end of the text, -1 when a read failed.
static int next_raw_line(RawText* raw, RawLine* line) {
  const int width = raw->width;
  while (!raw->stopped) {
    size_t limit = raw->start + kLongLine;
    if (limit > raw->end) limit = raw->end;
    size_t at = find_ender(raw, raw->start, limit);
    char* from = raw->buffer + raw->start;
    if (at < limit) {
      unsigned unit = unit_of(raw->buffer + at, width, raw->big_endian);
      if (unit == 0 || unit == 0x1a) {
        // The loader's text ends here: the line before the byte is its
        // last; the byte and what follows are kept as they are.
        raw->stopped = true;
        if (at == raw->start) return 0;
        *line = {from, at - raw->start, 0, false};
        raw->start = at;
        return 1;
      }
      size_t brk = static_cast<size_t>(width);
      if (unit == '\r') {
        if (at + 2 * width > raw->end && !raw->source_ended) {
          // Whether an LF follows is in the next stretch.
          if (!fill_raw(raw)) return -1;
          continue;
        }
        if (at + 2 * width <= raw->end &&
            unit_of(raw->buffer + at + width, width, raw->big_endian) == '\n') {
          brk *= 2;
        }
      }
      *line = {from, at - raw->start, brk, false};
      raw->start = at + brk;
      return 1;
    }
    if (raw->end - raw->start >= kLongLine) {
      size_t piece = kLongLine - kLongLine % width;
      *line = {from, piece, 0, true};
      raw->start += piece;
      return 1;
    }
    if (raw->source_ended) {
      if (raw->start == raw->end) return 0;
      *line = {from, raw->end - raw->start, 0, false};
      raw->start = raw->end;
      return 1;
    }
    if (!fill_raw(raw)) return -1;
  }
  return 0;
}

// ---- Where the new text goes ---------------------------------------------

// Nothing is handed on until the first change: an unchanged text writes
// nothing at all.
struct FormatSink {
  // The first `same` bytes of the old text, which the new one starts with,
  // then write for the rest. False, with reason, when they cannot be put.
  bool (*begin)(FormatSink* self, uint64_t same);
  bool (*write)(FormatSink* self, const char* bytes, size_t length);
  const char* reason;
};

// ---- The layout ----------------------------------------------------------

// What the loader told of a line.
struct Told {
  LineKind kind;
  bool stored;   // a task body stores it
  bool defines;  // it defines a variable
};

// A line's units: bytes read as 1 or 2 byte units.
struct View {
  const char* bytes;
  size_t n;
  int width;
  bool big_endian;
};

static inline unsigned unit_at(const View& view, size_t i) {
  return unit_of(view.bytes + i * view.width, view.width, view.big_endian);
}

static inline bool blank_unit(unsigned unit) {
  return unit < 0x80 && is_whitespace(static_cast<char>(unit));
}

static bool starts_with_word(const View& view, size_t at, const char* word) {
  for (size_t k = 0; word[k]; k++) {
    if (at + k >= view.n || unit_at(view, at + k) != (unsigned char)word[k]) {
      return false;
    }
  }
  return true;
}

// The bytes of UTF-8 that the reader makes of the units: what the loader's
// line limit counts.
static size_t utf8_length(const View& view) {
  if (view.width == 1) return view.n;
  size_t length = 0;
  for (size_t i = 0; i < view.n; i++) {
    unsigned unit = unit_at(view, i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < view.n) {
      unsigned low = unit_at(view, i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        length += 4;
        i++;
        continue;
      }
    }
    length += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
  }
  return length;
}

// Where a line's parts are, in units.
struct Shape {
  size_t text;         // the first unit after the indentation
  size_t cut;          // the comment's '#', or the end
  size_t end;          // the cut without the whitespace before it
  size_t comment_end;  // the comment without trailing blanks
  bool comment;
  bool indented;  // its first unit is a space or a TAB
};

static Shape shape_of(const View& view) {
  Shape shape = {};
  size_t i = 0;
  while (i < view.n && blank_unit(unit_at(view, i))) i++;
  shape.text = i;
  shape.cut = view.n;
  if (view.width == 1) {
    const char* from = view.bytes;
    const char* end = view.bytes + view.n;
    while (const void* found = memchr(from, '#', end - from)) {
      const char* hash = static_cast<const char*>(found);
      if (hash == view.bytes || hash[-1] != '\\') {
        shape.cut = hash - view.bytes;
        break;
      }
      from = hash + 1;
    }
  } else {
    for (size_t k = 0; k < view.n; k++) {
      if (unit_at(view, k) == '#' && (k == 0 || unit_at(view, k - 1) != '\\')) {
        shape.cut = k;
        break;
      }
    }
  }
  shape.comment = shape.cut < view.n;
  size_t end = shape.cut;
  while (end > shape.text && blank_unit(unit_at(view, end - 1))) end--;
  shape.end = end;
  size_t comment_end = view.n;
  while (comment_end > shape.cut && (unit_at(view, comment_end - 1) == ' ' ||
                                     unit_at(view, comment_end - 1) == '\t')) {
    comment_end--;
  }
  shape.comment_end = comment_end;
  unsigned first = view.n ? unit_at(view, 0) : 0;
  shape.indented = first == ' ' || first == '\t';
  return shape;
}

constexpr size_t kOutSize = 64 * 1024;
// A new line is its old one with at most a few units more.
constexpr size_t kLineRoom = kLongLine + 64;

struct Formatter {
  Load* load;
  RawText raw;
  FormatSink* sink;
  char* out;
  size_t out_length;
  char* line;  // the new line being made
  size_t line_length;
  int64_t lines;  // taken from the old text
  bool marked;    // the text starts with a byte-order mark
  bool changed;
  uint64_t same;  // bytes of the old text passed on unchanged, until changed

  enum Last { kNothing, kBlank, kComment, kContent } last;
  // A blank line is held until a line that is not blank comes: runs become
  // one, and none is left at the end. same_bytes: its old bytes, when they
  // were its break alone.
  bool blank_held;
  uint64_t blank_same_bytes;
  char blank_break[4];
  size_t blank_break_length;
  char last_break[4];  // of the line put out last
  size_t last_break_length;
  bool missing_break;  // the last line put out has none
  // The task whose body is open, and how many of its stored lines the new
  // text drops: a blank line before a header must not overfill it.
  int open_task;
  int body_dropped;
  // An include line waits for the end of its file, which says whether a
  // task stores it.
  bool include_waiting;
  RawLine include_line;
  Told include_told;

  bool failed;
  char* message;  // why, from malloc
};

// Ends the load from inside the listener: a failure of the formatter's own.
[[noreturn]] static void stop_formatting(Formatter* f, char* message) {
  f->failed = true;
  f->message = message;
  run_err(f->load, "formatting stopped\n");
}

static void flush_out(Formatter* f) {
  if (f->out_length == 0) return;
  if (!f->sink->write(f->sink, f->out, f->out_length)) {
    stop_formatting(
        f, say("cannot write the formatted text: %s", f->sink->reason));
  }
  f->out_length = 0;
}

static void put_out(Formatter* f, const char* bytes, size_t length) {
  while (length > 0) {
    if (f->out_length == kOutSize) flush_out(f);
    size_t part = kOutSize - f->out_length;
    if (part > length) part = length;
    memcpy(f->out + f->out_length, bytes, part);
    f->out_length += part;
    bytes += part;
    length -= part;
  }
}

static void start_changes(Formatter* f) {
  f->changed = true;
  if (!f->sink->begin(f->sink, f->same)) {
    stop_formatting(
        f, say("cannot write the formatted text: %s", f->sink->reason));
  }
}

// The new bytes of old bytes.
static void put(Formatter* f, const char* old_bytes, size_t old_length,
                const char* bytes, size_t length) {
  if (!f->changed) {
    if (old_length == length &&
        (old_bytes == bytes || memcmp(old_bytes, bytes, length) == 0)) {
      f->same += length;
      return;
    }
    start_changes(f);
  }
  put_out(f, bytes, length);
}

static void drop(Formatter* f) {
  if (!f->changed) start_changes(f);
}

static void note_break(Formatter* f, const RawLine& raw) {
  f->missing_break = raw.brk == 0;
  if (raw.brk) {
    memcpy(f->last_break, raw.bytes + raw.length, raw.brk);
    f->last_break_length = raw.brk;
  }
}

// Whether bytes at the start of a file would read as a byte-order mark.
static bool looks_like_mark(const char* bytes, size_t length) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
  return (length >= 2 &&
          ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) ||
         (length >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF);
}

// Whether next, the new bytes of the first line put out, must not start the
// file: they would read as a byte-order mark, which the old text has not.
static bool mark_at_start(const Formatter* f, const char* next, size_t length) {
  return f->last == Formatter::kNothing && !f->marked &&
         looks_like_mark(next, length);
}

// Puts out the blank line held, before next, the new bytes of the line
// after it; one at the start of the file goes, unless next needs it.
static void put_held_blank(Formatter* f, const char* next, size_t length) {
  if (!f->blank_held) return;
  f->blank_held = false;
  if (f->last == Formatter::kNothing && !mark_at_start(f, next, length)) {
    drop(f);
    return;
  }
  if (!f->changed && f->blank_same_bytes) {
    f->same += f->blank_same_bytes;
  } else {
    if (!f->changed) start_changes(f);
    put_out(f, f->blank_break, f->blank_break_length);
  }
  f->last = Formatter::kBlank;
}

static void hold_blank(Formatter* f, uint64_t same_bytes) {
  f->blank_held = true;
  f->blank_same_bytes = same_bytes;
  memcpy(f->blank_break, f->last_break, f->last_break_length);
  f->blank_break_length = f->last_break_length;
}

static void set_open_task(Formatter* f, int task) {
  if (task == f->open_task) return;
  f->open_task = task;
  f->body_dropped = 0;
}

static void take_raw_failed(Formatter* f) {
  stop_formatting(f, say("cannot read it: %s", strerror(f->raw.error)));
}

// A line passed on as it is, all of it.
static void keep_line(Formatter* f, const RawLine& raw) {
  put_held_blank(f, raw.bytes, raw.length);
  put(f, raw.bytes, raw.length + raw.brk, raw.bytes, raw.length + raw.brk);
  RawLine last = raw;
  while (last.long_line) {
    int got = next_raw_line(&f->raw, &last);
    if (got < 0) take_raw_failed(f);
    if (got == 0) {
      last = {nullptr, 0, 0, false};
      break;
    }
    put(f, last.bytes, last.length + last.brk, last.bytes,
        last.length + last.brk);
  }
  f->last = Formatter::kContent;
  note_break(f, last);
  // A lone byte at the end of UTF-16 pairs with none: a break after it
  // would pair with it.
  if (last.length % f->raw.width) f->missing_break = false;
}

static void blank_line(Formatter* f, const RawLine& raw, bool in_body) {
  // A blank line takes the break of the line put out before it: an LF
  // right after that line's lone CR would make one break of the two.
  if (f->last == Formatter::kNothing && raw.brk) note_break(f, raw);
  if (f->blank_held) {
    drop(f);
    if (in_body) f->body_dropped++;
    return;
  }
  bool same = raw.length == 0 && raw.brk == f->last_break_length &&
              memcmp(raw.bytes, f->last_break, raw.brk) == 0;
  hold_blank(f, same ? raw.brk : 0);
}

static void add_ascii(Formatter* f, const char* text) {
  for (; *text; text++) {
    char* to = f->line + f->line_length;
    if (f->raw.width == 1) {
      to[0] = *text;
    } else if (f->raw.big_endian) {
      to[0] = 0;
      to[1] = *text;
    } else {
      to[0] = *text;
      to[1] = 0;
    }
    f->line_length += f->raw.width;
  }
}

static void add_units(Formatter* f, const View& view, size_t from, size_t to) {
  size_t length = (to - from) * view.width;
  memcpy(f->line + f->line_length, view.bytes + from * view.width, length);
  f->line_length += length;
}

// The comment, after one blank: where the loader drops the blanks before it.
static void add_spaced_comment(Formatter* f, const View& view,
                               const Shape& shape) {
  if (!shape.comment) return;
  add_ascii(f, " ");
  add_units(f, view, shape.cut, shape.comment_end);
}

// The units up to the comment as they stand, and the comment right after:
// where the loader keeps the blanks before it.
static void add_kept_tail(Formatter* f, const View& view, size_t from,
                          const Shape& shape) {
  add_units(f, view, from, shape.cut);
  add_units(f, view, shape.cut, shape.comment_end);
}

static void add_header(Formatter* f, const View& view, const Shape& shape) {
  if (!starts_with_word(view, shape.text, "task")) {
    // The keyword came from a reference.
    add_kept_tail(f, view, shape.text, shape);
    return;
  }
  // The name is the rest after the blanks that follow the keyword, up to
  // the comment, its own trailing blanks included.
  size_t name = shape.text + 4;
  while (name < shape.cut && blank_unit(unit_at(view, name))) name++;
  add_ascii(f, "task");
  if (name < shape.cut) {
    add_ascii(f, " ");
    add_kept_tail(f, view, name, shape);
  } else {
    add_spaced_comment(f, view, shape);
  }
}

static void add_include(Formatter* f, const View& view, const Shape& shape,
                        bool stored) {
  // A task that stores the line stores it with its blanks.
  if (!stored && starts_with_word(view, shape.text, "include")) {
    size_t path = shape.text + 7;
    while (path < shape.end && blank_unit(unit_at(view, path))) path++;
    add_ascii(f, "include");
    if (path < shape.end) {
      add_ascii(f, " ");
      add_units(f, view, path, shape.end);
    }
  } else {
    add_units(f, view, shape.text, shape.end);
  }
  add_spaced_comment(f, view, shape);
}

static bool is_command_word(const View& view, size_t from, size_t to) {
  for (const char* word : kCommandWords) {
    size_t length = strlen(word);
    if (to - from == length && starts_with_word(view, from, word)) return true;
  }
  return false;
}

static void add_definition(Formatter* f, const View& view, const Shape& shape,
                           bool in_body) {
  size_t equals = shape.text;
  bool reference = false;
  while (equals < shape.cut && unit_at(view, equals) != '=') {
    if (unit_at(view, equals) == '$') reference = true;
    equals++;
  }
  size_t name_end = equals;
  while (name_end > shape.text && blank_unit(unit_at(view, name_end - 1))) {
    name_end--;
  }
  // The first '=' splits the line once it is expanded: a reference before
  // it could bring one in. In a body, "print = x" would be a command where
  // "print=x" defines print.
  if (equals == shape.cut || reference ||
      (in_body && is_command_word(view, shape.text, name_end))) {
    add_kept_tail(f, view, shape.text, shape);
    return;
  }
  size_t value = equals + 1;
  while (value < shape.cut && blank_unit(unit_at(view, value))) value++;
  add_units(f, view, shape.text, name_end);
  add_ascii(f, " =");
  if (value < shape.cut) {
    add_ascii(f, " ");
    add_kept_tail(f, view, value, shape);  // the value's blanks are its own
  } else {
    add_spaced_comment(f, view, shape);
  }
}

// A blank line before a task header that follows a line of content: it
// joins the body open before the header, if that has room.
static void before_header(Formatter* f) {
  if (f->blank_held || f->last != Formatter::kContent) return;
  if (f->open_task >= 0 &&
      f->load->gTasks[f->open_task].line_count - f->body_dropped >=
          MAX_TASK_LINES) {
    return;
  }
  hold_blank(f, 0);
}

// Lays out one line; told is nullptr for a line the loader passed over.
static void format_line(Formatter* f, const RawLine& raw, const Told* told,
                        bool stored_include) {
  const int width = f->raw.width;
  View view = {raw.bytes, raw.length / width, width, f->raw.big_endian};
  if (raw.long_line || raw.length % width ||
      utf8_length(view) > LINE_SIZE - 1) {
    keep_line(f, raw);
    return;
  }
  Shape shape = shape_of(view);
  unsigned first = view.n ? unit_at(view, 0) : 0;
  bool in_body = told && told->stored;
  if (shape.text == shape.cut) {
    // A VT or FF first ends a body where a blank would not.
    if (told && (first == '\v' || first == '\f')) {
      keep_line(f, raw);
    } else if (!shape.comment) {
      blank_line(f, raw, in_body);
    } else {
      f->line_length = 0;
      if (in_body && shape.indented) add_ascii(f, "    ");
      add_units(f, view, shape.cut, shape.comment_end);
      put_held_blank(f, f->line, f->line_length);
      memcpy(f->line + f->line_length, raw.bytes + raw.length, raw.brk);
      f->line_length += raw.brk;
      put(f, raw.bytes, raw.length + raw.brk, f->line, f->line_length);
      f->last = Formatter::kComment;
      note_break(f, raw);
    }
    return;
  }

  LineKind kind = told ? told->kind : shape.indented ? kStrayLine : kMarginLine;
  f->line_length = 0;
  switch (kind) {
    case kTaskHeader:
      add_header(f, view, shape);
      break;
    case kIncludeLine:
      add_include(f, view, shape, stored_include);
      break;
    case kDefinitionLine:
      add_definition(f, view, shape, false);
      break;
    case kBodyLine:
      if (!shape.indented) {  // not met: a body line is indented
        keep_line(f, raw);
        return;
      }
      add_ascii(f, "    ");
      if (told->defines) {
        add_definition(f, view, shape, true);
      } else {
        add_kept_tail(f, view, shape.text, shape);
      }
      break;
    case kBlankLine:  // made empty by a reference: only its indent counts
    case kStrayLine:
    case kMarginLine:
      if (shape.indented) add_ascii(f, "    ");
      add_units(f, view, shape.text, shape.end);
      add_spaced_comment(f, view, shape);
      break;
  }
  View made = {f->line, f->line_length / width, width, f->raw.big_endian};
  if (utf8_length(made) > LINE_SIZE - 1) {
    keep_line(f, raw);
    return;
  }
  if (!f->blank_held && mark_at_start(f, f->line, f->line_length)) {
    keep_line(f, raw);
    return;
  }
  if (kind == kTaskHeader) before_header(f);
  put_held_blank(f, f->line, f->line_length);
  memcpy(f->line + f->line_length, raw.bytes + raw.length, raw.brk);
  f->line_length += raw.brk;
  put(f, raw.bytes, raw.length + raw.brk, f->line, f->line_length);
  f->last = Formatter::kContent;
  note_break(f, raw);
}

static bool take_raw(Formatter* f, RawLine* raw) {
  int got = next_raw_line(&f->raw, raw);
  if (got < 0) take_raw_failed(f);
  if (got == 0) return false;
  f->lines++;
  return true;
}

[[noreturn]] static void out_of_step(Formatter* f) {
  stop_formatting(f, say("it changed while it was read"));
}

// Whether a line that the loader passed over is as the layout has it
// already, judged from its ends and the next '#' alone: most lines of a
// large file are prose and comments at the margin.
static bool laid_out(Formatter* f, const RawLine& raw) {
  if (f->raw.width != 1 || raw.length == 0 || raw.length > LINE_SIZE - 1) {
    return false;
  }
  char first = raw.bytes[0], last = raw.bytes[raw.length - 1];
  if (is_whitespace(first) || is_whitespace(last)) return false;
  if (first == '#') return true;  // a comment at the margin
  size_t start = static_cast<size_t>(raw.bytes - f->raw.buffer);
  return find_hash(&f->raw, start) >= start + raw.length;
}

// A line that the loader passed over: outside any body.
static void format_untold_line(Formatter* f, const RawLine& raw) {
  if (laid_out(f, raw)) {
    put_held_blank(f, raw.bytes, raw.length);
    put(f, raw.bytes, raw.length + raw.brk, raw.bytes, raw.length + raw.brk);
    f->last = raw.bytes[0] == '#' ? Formatter::kComment : Formatter::kContent;
    note_break(f, raw);
  } else {
    format_line(f, raw, nullptr, false);
  }
  set_open_task(f, -1);
}

// Takes the lines that the loader passed over, up to line number until,
// while they are the common case: plain 8-bit text, each line ended by an
// LF as the line before it was, and either empty or laid out already (see
// laid_out), with no blank line before it to drop. Most lines of a large
// file are such prose and comments: each costs one search for its LF. The
// line it stops at is left to format_untold_line.
static void take_plain_lines(Formatter* f, int64_t until) {
  RawText* raw = &f->raw;
  if (raw->width != 1 || raw->stopped || f->lines >= until ||
      f->last == Formatter::kNothing || f->last_break_length != 1 ||
      f->last_break[0] != '\n') {
    return;
  }
  const char* const buffer = raw->buffer;
  size_t start = raw->start;
  int64_t lines = f->lines;
  // The first CR, NUL or Ctrl-Z ahead: a line before it ends at its LF.
  size_t special = next_ender(raw, 1, start);
  size_t nul = next_ender(raw, 2, start), eof = next_ender(raw, 3, start);
  if (nul < special) special = nul;
  if (eof < special) special = eof;
  size_t hash = find_hash(raw, start);
  // The lines taken are put out, or counted as the same, as one stretch
  // [span, span_end): a blank line taken here is its own LF in it, unless
  // it is still held at the end.
  const size_t span = start;
  size_t span_end = start;
  while (lines < until) {
    size_t limit = start + LINE_SIZE;  // the LF of a line kept whole
    if (limit > special) limit = special;
    const void* found = memchr(buffer + start, '\n', limit - start);
    if (!found) break;
    const size_t end =
        static_cast<size_t>(static_cast<const char*>(found) - buffer);
    const char* bytes = buffer + start;
    const size_t length = end - start;
    if (length == 0) {
      if (f->blank_held) break;  // a run of blanks: one goes
      f->blank_held = true;
      f->blank_same_bytes = 1;
      f->blank_break[0] = '\n';
      f->blank_break_length = 1;
    } else {
      char first = bytes[0];
      if (is_whitespace(first) || is_whitespace(bytes[length - 1])) break;
      if (first != '#') {
        if (hash < start) {
          const void* at = memchr(bytes, '#', raw->end - start);
          hash = at ? static_cast<size_t>(static_cast<const char*>(at) - buffer)
                    : raw->end;
        }
        if (hash < end) break;
      }
      if (f->blank_held && start == span) {
        put_held_blank(f, bytes, length);  // held before: not in the stretch
      }
      f->blank_held = false;
      f->last = first == '#' ? Formatter::kComment : Formatter::kContent;
      f->missing_break = false;
      span_end = end + 1;
    }
    start = end + 1;
    lines++;
  }
  if (f->changed) {
    put_out(f, buffer + span, span_end - span);
  } else {
    f->same += span_end - span;
  }
  if (hash >= start) raw->next[kHash] = hash;
  if (lines == f->lines) return;
  raw->start = start;
  f->lines = lines;
  set_open_task(f, -1);
}

// The lines the loader passed over before line number.
static void take_lines_before(Formatter* f, int64_t number) {
  RawLine raw;
  for (;;) {
    take_plain_lines(f, number - 1);
    if (f->lines >= number - 1) break;
    if (!take_raw(f, &raw)) out_of_step(f);
    format_untold_line(f, raw);
  }
}

static void format_told_line(Formatter* f, const LoadedLine& line) {
  take_lines_before(f, line.number);
  RawLine raw;
  if (!take_raw(f, &raw)) out_of_step(f);
  Told told = {line.kind, line.stored != nullptr, line.variable >= 0};
  if (line.kind == kIncludeLine) {
    f->include_waiting = true;
    f->include_line = raw;
    f->include_told = told;
    return;
  }
  format_line(f, raw, &told, false);
  set_open_task(f, line.task);
}

// The included file of the waiting include line has loaded, leaving task
// open (-1: none); the line itself is stored in it.
static void format_waiting_include(Formatter* f, int task) {
  if (!f->include_waiting) return;
  f->include_waiting = false;
  format_line(f, f->include_line, &f->include_told, task >= 0);
  set_open_task(f, task);
}

static void finish_formatting(Formatter* f, int64_t lines) {
  RawLine raw;
  for (;;) {
    take_plain_lines(f, INT64_MAX);
    if (!take_raw(f, &raw)) break;
    format_untold_line(f, raw);
  }
  if (f->lines != lines) out_of_step(f);
  if (f->blank_held) {
    f->blank_held = false;
    drop(f);
  }
  if (f->raw.stopped) {
    // The rest after the NUL or Ctrl-Z, as it is.
    for (;;) {
      size_t length = f->raw.end - f->raw.start;
      const char* bytes = f->raw.buffer + f->raw.start;
      put(f, bytes, length, bytes, length);
      f->raw.start = f->raw.end;
      if (f->raw.source_ended) break;
      if (!fill_raw(&f->raw)) take_raw_failed(f);
    }
  } else if (f->missing_break) {
    if (!f->last_break_length) {
      f->line_length = 0;
      add_ascii(f, "\n");
      memcpy(f->last_break, f->line, f->line_length);
      f->last_break_length = f->line_length;
    }
    drop(f);
    put_out(f, f->last_break, f->last_break_length);
  }
  if (f->changed) flush_out(f);
}

// ---- What a load holds ---------------------------------------------------

// Every line the loader tells but blank ones, and the start and the end of
// each file, in order, as two 64-bit hashes; line numbers are left out,
// since blank lines come and go. Items from limit on are counted but not
// hashed, and item target is described, to find the first difference.
struct Meaning {
  uint64_t a, b;
  int64_t items;
  int64_t limit;
  int64_t target;
  char* description;
};

static void start_meaning(Meaning* meaning, int64_t limit, int64_t target) {
  *meaning = {
      0xcbf29ce484222325u, 0x9E3779B97F4A7C15u, 0, limit, target, nullptr};
}

static void hash_bytes(Meaning* meaning, const void* bytes, size_t length) {
  const unsigned char* byte = static_cast<const unsigned char*>(bytes);
  uint64_t a = meaning->a, b = meaning->b;
  for (size_t i = 0; i < length; i++) {
    a = (a ^ byte[i]) * 0x100000001b3u;
    b = (b + byte[i] + 1) * 0xff51afd7ed558ccdu;
    b ^= b >> 29;
  }
  meaning->a = a;
  meaning->b = b;
}

static void hash_number(Meaning* meaning, int64_t number) {
  hash_bytes(meaning, &number, sizeof number);
}

static void hash_text(Meaning* meaning, const char* text) {
  size_t length = strlen(text);
  hash_number(meaning, static_cast<int64_t>(length));
  hash_bytes(meaning, text, length);
}

// Whether the next item is hashed; describe says whether it is the target.
static bool next_item(Meaning* meaning, bool* describe) {
  *describe = meaning->items == meaning->target;
  return meaning->items++ < meaning->limit;
}

// An include line's path, as the include statement takes it from the text.
static void include_path(const char* text, char* path, size_t size) {
  const char* from = text + strlen("include");
  while (is_whitespace(*from)) from++;
  size_t length = strlen(from);
  while (length > 0 && is_whitespace(from[length - 1])) length--;
  if (length >= size) length = size - 1;
  memcpy(path, from, length);
  path[length] = '\0';
}

static void right_trimmed(const char* text, char* to, size_t size) {
  size_t length = strlen(text);
  while (length > 0 && is_whitespace(text[length - 1])) length--;
  if (length >= size) length = size - 1;
  memcpy(to, text, length);
  to[length] = '\0';
}

static char* line_place(const LoadedLine& line) {
  if (line.depth == 0) return say("line %" PRId64, line.number);
  return say("line %" PRId64 " of %s", line.number, line.path);
}

static void meaning_of_line(Meaning* meaning, const Load* load,
                            const LoadedLine& line) {
  if (line.kind == kBlankLine) return;
  char text[2 * LINE_SIZE];
  if (line.kind == kStrayLine || line.kind == kMarginLine) {
    // A line of no statement whose references leave only blanks is as
    // blank as an empty one.
    right_trimmed(line.text, text, sizeof text);
    if (!text[0]) return;
  }
  bool describe;
  if (!next_item(meaning, &describe) && !describe) return;
  hash_number(meaning, line.kind);
  hash_number(meaning, line.depth);
  char* what = nullptr;
  const Task* task = line.task >= 0 ? &load->gTasks[line.task] : nullptr;
  const Variable* variable =
      line.variable >= 0 ? &load->gGlobalVariables[line.variable] : nullptr;
  switch (line.kind) {
    case kTaskHeader:
      hash_text(meaning, task->name);
      if (describe) what = say("the header of task \"%s\"", task->name);
      break;
    case kIncludeLine:
      include_path(line.text, text, sizeof text);
      hash_text(meaning, text);
      if (describe) what = say("an include of \"%s\"", text);
      break;
    case kDefinitionLine:
    case kBodyLine:
      if (line.kind == kBodyLine) {
        hash_number(meaning, line.task);
        hash_text(meaning, line.stored);
      }
      if (variable) {
        hash_text(meaning, variable->name);
        hash_text(meaning, variable->value);
      }
      if (!describe) break;
      if (line.kind == kDefinitionLine) {
        what = say("a definition of \"%s\" as \"%s\"", variable->name,
                   variable->value);
      } else {
        what = say("the body line \"%s\" of task \"%s\"", line.stored,
                   task ? task->name : "");
      }
      break;
    default:
      hash_text(meaning, text);
      if (describe) {
        what = say(line.kind == kStrayLine
                       ? "the indented line \"%s\" outside any task"
                       : "the line \"%s\", no statement",
                   text);
      }
      break;
  }
  if (describe) {
    char* place = line_place(line);
    meaning->description = place && what ? say("%s, %s", place, what) : nullptr;
    free(place);
  }
  free(what);
}

static void meaning_of_file(Meaning* meaning, const LoadedFile& file,
                            bool end) {
  bool describe;
  if (!next_item(meaning, &describe) && !describe) return;
  hash_number(meaning, end ? 1 : 0);
  hash_number(meaning, file.depth);
  hash_text(meaning, file.path);
  // Whether the text stopped early is left out: the bytes after the stop
  // are kept as they are, and a run never reads them.
  if (end) hash_number(meaning, file.task);
  if (describe) {
    meaning->description =
        end ? say("the end of %s, %s", file.path,
                  file.task >= 0 ? "inside a task body" : "outside any task")
            : say("the start of %s", file.path);
  }
}

struct FormatListener {
  Listener listener;  // first: the loader hands it back as this
  Load* load;
  Meaning meaning;
  Formatter* formatter;  // nullptr: the load is only weighed
};

static bool hears_nothing(Listener*, const char*, const char*) {
  return false;  // a line outside any body that holds no statement
}

static void file_started(Listener* self, const LoadedFile& file) {
  FormatListener* listener = reinterpret_cast<FormatListener*>(self);
  meaning_of_file(&listener->meaning, file, false);
}

static void line_loaded(Listener* self, const LoadedLine& line) {
  FormatListener* listener = reinterpret_cast<FormatListener*>(self);
  meaning_of_line(&listener->meaning, listener->load, line);
  if (listener->formatter && line.depth == 0) {
    format_told_line(listener->formatter, line);
  }
}

static void file_ended(Listener* self, const LoadedFile& file) {
  FormatListener* listener = reinterpret_cast<FormatListener*>(self);
  meaning_of_file(&listener->meaning, file, true);
  if (!listener->formatter) return;
  if (file.depth == 1) format_waiting_include(listener->formatter, file.task);
  if (file.depth == 0) finish_formatting(listener->formatter, file.lines);
}

// ---- Loads ---------------------------------------------------------------

// A text to load: the file at read_path (or bytes, when read_path is
// nullptr), named path.
struct Source {
  const char* path;
  const char* read_path;
  const char* bytes;
  size_t length;
};

struct SourceResolver {
  Resolver resolver;  // first
  const Source* source;
  Resolver* includes;
};

static Resolved resolve_source(Resolver* self, const char* path,
                               const char* including) {
  SourceResolver* resolver = reinterpret_cast<SourceResolver*>(self);
  const Source& source = *resolver->source;
  if (!including) {
    if (!source.read_path) {
      // The reader copies from the bytes even when there are none.
      return {Resolved::kText, path,    source.bytes ? source.bytes : "",
              source.length,   nullptr, nullptr};
    }
    return {Resolved::kReadPath, source.read_path, nullptr, 0, nullptr, path};
  }
  if (resolver->includes) {
    return resolver->includes->resolve(resolver->includes, path, including);
  }
  return {Resolved::kReadPath, path, nullptr, 0, nullptr, nullptr};
}

static Load* new_load() {
  Load* load = static_cast<Load*>(malloc(sizeof(Load)));
  if (load) start_load(load);
  return load;
}

static void free_load(Load* load) {
  if (!load) return;
  release_task_lines(load);
  free(load);
}

// Loads source with listener; false with *failure when the load failed.
static bool load_source(Load* load, const Source& source, Resolver* includes,
                        FormatListener* listener, LoadFailure* failure) {
  release_task_lines(load);
  start_load(load);
  SourceResolver resolver = {{resolve_source}, &source, includes};
  load->resolver = &resolver.resolver;
  // No such line is worth a call: the formatter reads them itself.
  static const unsigned char kHearsNone[256] = {};
  listener->listener = {hears_nothing, file_started, line_loaded, file_ended,
                        nullptr,       kHearsNone,   '\0'};
  listener->load = load;
  load->listener = &listener->listener;
  bool loaded = load_protected(load, source.path, failure);
  load->resolver = nullptr;
  load->listener = nullptr;
  return loaded;
}

// The hash of the first limit items of a load of source, with item target
// described; false when it does not load.
static bool weigh(Load* load, const Source& source, Resolver* includes,
                  int64_t limit, int64_t target, Meaning* meaning) {
  FormatListener listener = {};
  start_meaning(&listener.meaning, limit, target);
  LoadFailure failure;
  bool loaded = load_source(load, source, includes, &listener, &failure);
  free_load_failure(&failure);
  *meaning = listener.meaning;
  return loaded;
}

static bool same_prefix(const Meaning& a, const Meaning& b, int64_t limit) {
  int64_t a_items = a.items < limit ? a.items : limit;
  int64_t b_items = b.items < limit ? b.items : limit;
  return a_items == b_items && a.a == b.a && a.b == b.b;
}

// The first item in which two loads differ, in words, found by halving:
// each step loads both again. The loads are known to differ.
static char* first_difference(Load* load, const Source& old_source,
                              const Source& new_source, Resolver* includes,
                              int64_t items) {
  Meaning a, b;
  int64_t good = 0, bad = items;  // the first good items are the same
  while (bad - good > 1) {
    int64_t middle = good + (bad - good) / 2;
    if (!weigh(load, old_source, includes, middle, -1, &a) ||
        !weigh(load, new_source, includes, middle, -1, &b)) {
      return nullptr;
    }
    if (same_prefix(a, b, middle)) {
      good = middle;
    } else {
      bad = middle;
    }
  }
  weigh(load, old_source, includes, 0, good, &a);
  weigh(load, new_source, includes, 0, good, &b);
  char* said = say("%s; formatted, %s",
                   a.description ? a.description : "the end of the file",
                   b.description ? b.description : "the end of the file");
  free(a.description);
  free(b.description);
  return said;
}

// The k-th body line of a task that is not empty (an empty one does
// nothing), or nullptr; *index is its index.
static const char* nonempty_line(const Task& task, int k, int* index) {
  for (int i = 0; i < task.line_count; i++) {
    if (task.lines[i][0] && k-- == 0) {
      *index = i;
      return task.lines[i];
    }
  }
  return nullptr;
}

// The first difference of the tables of two loads, in words; nullptr when
// they hold the same (empty body lines and line numbers aside).
static char* compare_tables(const Load* old_load, const Load* new_load,
                            bool* differ) {
  *differ = true;
  if (old_load->gTasksCount != new_load->gTasksCount) {
    return say("%d tasks; formatted, %d", old_load->gTasksCount,
               new_load->gTasksCount);
  }
  for (int t = 0; t < old_load->gTasksCount; t++) {
    const Task& a = old_load->gTasks[t];
    const Task& b = new_load->gTasks[t];
    if (strcmp(a.name, b.name) != 0) {
      return say("line %" PRId64 ", task \"%s\"; formatted, task \"%s\"",
                 a.first_line - 1, a.name, b.name);
    }
    for (int k = 0;; k++) {
      int i = 0, j = 0;
      const char* x = nonempty_line(a, k, &i);
      const char* y = nonempty_line(b, k, &j);
      if (!x && !y) break;
      if (x && y && strcmp(x, y) == 0) continue;
      return say("task \"%s\", %s%s%s; formatted, %s%s%s", a.name,
                 x ? "the body line \"" : "no more body lines", x ? x : "",
                 x ? "\"" : "", y ? "the body line \"" : "no more body lines",
                 y ? y : "", y ? "\"" : "");
    }
  }
  if (old_load->gGlobalVarsCount != new_load->gGlobalVarsCount) {
    return say("%d variables; formatted, %d", old_load->gGlobalVarsCount,
               new_load->gGlobalVarsCount);
  }
  for (int v = 0; v < old_load->gGlobalVarsCount; v++) {
    const Variable& a = old_load->gGlobalVariables[v];
    const Variable& b = new_load->gGlobalVariables[v];
    if (strcmp(a.name, b.name) != 0 || strcmp(a.value, b.value) != 0) {
      return say("\"%s\" as \"%s\"; formatted, \"%s\" as \"%s\"", a.name,
                 a.value, b.name, b.value);
    }
  }
  *differ = false;
  return nullptr;
}

// ---- Formatting and proving ----------------------------------------------

struct Pass {
  Load* old_load;
  Load* new_load;
  Meaning meaning;  // of the old text
  bool changed;
};

static void end_pass(Pass* pass) {
  free_load(pass->old_load);
  free_load(pass->new_load);
  pass->old_load = pass->new_load = nullptr;
}

static FormatOutcome failed(FormatReport* report, char* message) {
  report->outcome = kFormatFailed;
  report->message = message;
  return kFormatFailed;
}

// Loads the old text and lays it out through sink as the loader tells it.
static FormatOutcome run_pass(const Source& source, Resolver* includes,
                              FormatSink* sink, Pass* pass,
                              FormatReport* report) {
  *pass = {};
  pass->old_load = new_load();
  pass->new_load = new_load();
  Formatter* f = static_cast<Formatter*>(calloc(1, sizeof(Formatter)));
  if (f) {
    f->out = static_cast<char*>(malloc(kOutSize));
    f->line = static_cast<char*>(malloc(kLineRoom));
  }
  if (!pass->old_load || !pass->new_load || !f || !f->out || !f->line) {
    if (f) {
      free(f->out);
      free(f->line);
    }
    free(f);
    return failed(report, say("not enough memory"));
  }
  f->raw.file = -1;
  f->sink = sink;
  f->open_task = -1;
  FormatOutcome outcome = kFormatUnchanged;
  size_t mark = 0;
  if (source.read_path) {
    uint64_t size;
    f->raw.file = open_file(source.read_path, &size);
  } else {
    f->raw.memory = source.bytes;
    f->raw.memory_left = source.length;
    f->raw.source_ended = source.length == 0;
  }
  if (source.read_path && f->raw.file < 0) {
    // The load says why, in its own words.
  } else if (!open_raw(&f->raw, &mark)) {
    outcome = failed(report, f->raw.buffer ? say("cannot read it: %s",
                                                 strerror(f->raw.error))
                                           : say("not enough memory"));
  } else {
    f->raw.start = mark;
    f->same = mark;
    f->marked = mark > 0;
  }

  if (outcome == kFormatUnchanged) {
    FormatListener listener = {};
    start_meaning(&listener.meaning, INT64_MAX, -1);
    f->load = pass->old_load;
    listener.formatter = f->raw.buffer ? f : nullptr;
    if (load_source(pass->old_load, source, includes, &listener,
                    &report->failure)) {
      pass->meaning = listener.meaning;
      pass->changed = f->changed;
      outcome = f->changed ? kFormatChanged : kFormatUnchanged;
    } else if (f->failed) {
      free_load_failure(&report->failure);
      outcome = failed(report, f->message);
      f->message = nullptr;
    } else {
      report->outcome = outcome = kFormatLoadError;
    }
  }
  close_raw(&f->raw);
  free(f->message);
  free(f->out);
  free(f->line);
  free(f);
  report->outcome = outcome;
  return outcome;
}

// Loads the new text and compares it with the old one's load.
static FormatOutcome prove(const Source& old_source, const Source& new_source,
                           Resolver* includes, Pass* pass,
                           FormatReport* report) {
  FormatListener listener = {};
  start_meaning(&listener.meaning, INT64_MAX, -1);
  LoadFailure failure;
  char* difference = nullptr;
  if (!load_source(pass->new_load, new_source, includes, &listener, &failure)) {
    Failure said = failure_of(failure);
    char* message = check_failure_message(said);
    const char* why = message ? message : failure.message;
    difference = failure.line > 0
                     ? say("formatted, line %" PRId64 " would fail: %s",
                           failure.line, why)
                     : say("formatted, it would fail: %s", why);
    free(message);
    free_load_failure(&failure);
  } else if (listener.meaning.items != pass->meaning.items ||
             listener.meaning.a != pass->meaning.a ||
             listener.meaning.b != pass->meaning.b) {
    int64_t items = listener.meaning.items > pass->meaning.items
                        ? listener.meaning.items
                        : pass->meaning.items;
    difference = first_difference(pass->new_load, old_source, new_source,
                                  includes, items);
    if (!difference) difference = say("it would load differently");
  } else {
    bool differ;
    difference = compare_tables(pass->old_load, pass->new_load, &differ);
    if (!differ) {
      report->outcome = kFormatChanged;
      return kFormatChanged;
    }
  }
  report->outcome = kFormatNotProven;
  report->message =
      difference
          ? say("formatted, it would not load as it does: %s", difference)
          : nullptr;
  free(difference);
  return kFormatNotProven;
}

FormatOutcome prove_formatting(const char* path, const char* old_text,
                               size_t old_length, const char* new_text,
                               size_t new_length, Resolver* includes,
                               FormatReport* report) {
  *report = {};
  Pass pass = {new_load(), new_load(), {}, true};
  FormatOutcome outcome;
  Source old_source = {path, nullptr, old_text, old_length};
  Source new_source = {path, nullptr, new_text, new_length};
  FormatListener listener = {};
  start_meaning(&listener.meaning, INT64_MAX, -1);
  if (!pass.old_load || !pass.new_load) {
    outcome = failed(report, say("not enough memory"));
  } else if (!load_source(pass.old_load, old_source, includes, &listener,
                          &report->failure)) {
    report->outcome = outcome = kFormatLoadError;
  } else {
    pass.meaning = listener.meaning;
    outcome = prove(old_source, new_source, includes, &pass, report);
  }
  end_pass(&pass);
  return outcome;
}

struct MemorySink {
  FormatSink sink;  // first
  FormatBuffer* buffer;
  const char* old_text;
};

static bool memory_begin(FormatSink* self, uint64_t same) {
  MemorySink* sink = reinterpret_cast<MemorySink*>(self);
  if (append(sink->buffer, sink->old_text, same)) return true;
  self->reason = "not enough memory";
  return false;
}

static bool memory_write(FormatSink* self, const char* bytes, size_t length) {
  MemorySink* sink = reinterpret_cast<MemorySink*>(self);
  if (append(sink->buffer, bytes, length)) return true;
  self->reason = "not enough memory";
  return false;
}

FormatOutcome format_text(const char* path, const char* text, size_t length,
                          Resolver* includes, FormatBuffer* formatted,
                          FormatReport* report) {
  *report = {};
  *formatted = {};
  Source source = {path, nullptr, text, length};
  MemorySink sink = {{memory_begin, memory_write, nullptr}, formatted, text};
  Pass pass;
  FormatOutcome outcome = run_pass(source, includes, &sink.sink, &pass, report);
  if (outcome == kFormatChanged) {
    Source formatted_source = {path, nullptr, formatted->bytes,
                               formatted->length};
    outcome = prove(source, formatted_source, includes, &pass, report);
  }
  end_pass(&pass);
  if (outcome != kFormatChanged) free_format_buffer(formatted);
  return outcome;
}

struct FileSink {
  FormatSink sink;  // first
  const char* path;
  Replacement* replacement;
  char* copy;  // room to copy the unchanged start
};

static bool file_begin(FormatSink* self, uint64_t same) {
  FileSink* sink = reinterpret_cast<FileSink*>(self);
  sink->replacement = start_replacement(sink->path, &self->reason);
  if (!sink->replacement) return false;
  if (same == 0) return true;
  sink->copy = static_cast<char*>(malloc(kOutSize));
  uint64_t size;
  int file = sink->copy ? open_file(sink->path, &size) : -1;
  if (file < 0) {
    self->reason = sink->copy ? strerror(errno) : "not enough memory";
    return false;
  }
  bool copied = true;
  while (copied && same > 0) {
    long got = read_file(file, sink->copy, same < kOutSize ? same : kOutSize);
    if (got <= 0) {
      self->reason = got < 0 ? strerror(errno) : "it got shorter";
      copied = false;
    } else {
      copied = write_replacement(sink->replacement, sink->copy,
                                 static_cast<size_t>(got), &self->reason);
      same -= static_cast<uint64_t>(got);
    }
  }
  close_file(file);
  return copied;
}

static bool file_write(FormatSink* self, const char* bytes, size_t length) {
  FileSink* sink = reinterpret_cast<FileSink*>(self);
  return write_replacement(sink->replacement, bytes, length, &self->reason);
}

FormatOutcome format_file(const char* path, Resolver* includes,
                          FormatReport* report) {
  *report = {};
  // The loader reads the file, and the formatter reads it beside it.
  if (const char* reason = irregular_file(path)) {
    return failed(report, say("cannot format it: %s", reason));
  }
  Source source = {path, path, nullptr, 0};
  FileSink sink = {{file_begin, file_write, nullptr}, path, nullptr, nullptr};
  Pass pass;
  FormatOutcome outcome = run_pass(source, includes, &sink.sink, &pass, report);
  if (outcome == kFormatChanged) {
    Source formatted = {path, replacement_path(sink.replacement), nullptr, 0};
    outcome = prove(source, formatted, includes, &pass, report);
  }
  end_pass(&pass);
  const char* reason = nullptr;
  if (outcome == kFormatChanged) {
    if (!finish_replacement(sink.replacement, &reason)) {
      outcome = failed(report, say("cannot replace it: %s", reason));
    }
  } else {
    abandon_replacement(sink.replacement);
  }
  free(sink.copy);
  return outcome;
}

bool read_whole_file(const char* path, FormatBuffer* text,
                     const char** reason) {
  *text = {};
  uint64_t size;
  int file = open_file(path, &size);
  if (file < 0) {
    *reason = strerror(errno);
    return false;
  }
  char piece[64 * 1024];
  for (;;) {
    long got = read_file(file, piece, sizeof piece);
    if (got < 0) *reason = strerror(errno);
    if (got > 0 && !append(text, piece, static_cast<size_t>(got))) {
      *reason = strerror(ENOMEM);
      got = -1;
    }
    if (got <= 0) {
      close_file(file);
      if (got < 0) free_format_buffer(text);
      return got == 0;
    }
  }
}

char* format_outcome_message(const char* path, const FormatReport& report) {
  switch (report.outcome) {
    case kFormatUnchanged:
    case kFormatChanged:
      return nullptr;
    case kFormatLoadError: {
      const LoadFailure& failure = report.failure;
      Failure said = failure_of(failure);
      char* message = check_failure_message(said);
      const char* where = failure.path ? failure.path : path;
      char* line = failure.line > 0
                       ? say("%s:%" PRId64 ": error: %s", where, failure.line,
                             message ? message : failure.message)
                       : say("%s: error: %s", where,
                             message ? message : failure.message);
      free(message);
      return line;
    }
    case kFormatNotProven:
    case kFormatFailed:
      return say("%s: left as it was: %s", path,
                 report.message ? report.message : "not enough memory");
  }
  return nullptr;
}

// ---- The unified diff ----------------------------------------------------

struct Lines {
  const char* text;
  size_t* starts;  // of each line, and the end of the text last
  uint64_t* hashes;
  size_t count;
};

static bool split_lines(const char* text, size_t length, Lines* lines) {
  *lines = {text, nullptr, nullptr, 0};
  size_t count = 0;
  for (size_t i = 0; i < length; i++) count += text[i] == '\n';
  if (length > 0 && text[length - 1] != '\n') count++;
  lines->starts = static_cast<size_t*>(malloc((count + 1) * sizeof(size_t)));
  lines->hashes =
      static_cast<uint64_t*>(malloc((count + 1) * sizeof(uint64_t)));
  if (!lines->starts || !lines->hashes) return false;
  size_t at = 0;
  for (size_t k = 0; k < count; k++) {
    lines->starts[k] = at;
    uint64_t hash = 0xcbf29ce484222325u;
    while (at < length) {
      hash = (hash ^ static_cast<unsigned char>(text[at])) * 0x100000001b3u;
      if (text[at++] == '\n') break;
    }
    lines->hashes[k] = hash;
  }
  lines->starts[count] = length;
  lines->count = count;
  return true;
}

static void free_lines(Lines* lines) {
  free(lines->starts);
  free(lines->hashes);
}

static bool same_line(const Lines& a, size_t i, const Lines& b, size_t j) {
  size_t length = a.starts[i + 1] - a.starts[i];
  return a.hashes[i] == b.hashes[j] &&
         length == b.starts[j + 1] - b.starts[j] &&
         memcmp(a.text + a.starts[i], b.text + b.starts[j], length) == 0;
}

// The shortest edit of a[a0, a1) into b[b0, b1) by Myers' greedy search,
// marking the lines it deletes and inserts, when it takes at most
// kMaxEdits edits; else every line of both is marked, which is a longer
// diff but still a right one.
constexpr int kMaxEdits = 2000;

static bool mark_edits(const Lines& a, size_t a0, size_t a1, const Lines& b,
                       size_t b0, size_t b1, bool* deleted, bool* inserted) {
  const long n = static_cast<long>(a1 - a0), m = static_cast<long>(b1 - b0);
  const long max = n + m < kMaxEdits ? n + m : kMaxEdits;
  // trace[d] holds V for diagonals -d..d once step d is done.
  long* v = static_cast<long*>(malloc((2 * max + 3) * sizeof(long)));
  long** trace = static_cast<long**>(calloc(max + 1, sizeof(long*)));
  bool found = false;
  long steps = 0;
  if (v && trace) {
    const long offset = max + 1;
    v[offset + 1] = 0;
    for (long d = 0; d <= max && !found; d++) {
      for (long k = -d; k <= d; k += 2) {
        long x = k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])
                     ? v[offset + k + 1]
                     : v[offset + k - 1] + 1;
        long y = x - k;
        while (x < n && y < m && same_line(a, a0 + x, b, b0 + y)) x++, y++;
        v[offset + k] = x;
        if (x >= n && y >= m) found = true;
      }
      trace[d] = static_cast<long*>(malloc((2 * d + 1) * sizeof(long)));
      if (!trace[d]) break;
      memcpy(trace[d], v + offset - d, (2 * d + 1) * sizeof(long));
      steps = d;
    }
  }
  if (found) {
    // Back from the end: each step's move was a deletion or an insertion.
    long x = n, y = m;
    for (long d = steps; d > 0; d--) {
      long k = x - y;
      const long* before = trace[d - 1];  // diagonals -(d-1)..d-1
      auto at = [&](long diagonal) { return before[diagonal + d - 1]; };
      bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
      long previous_k = down ? k + 1 : k - 1;
      long previous_x = at(previous_k);
      long previous_y = previous_x - previous_k;
      if (down) {
        inserted[b0 + previous_y] = true;
      } else {
        deleted[a0 + previous_x] = true;
      }
      x = previous_x;
      y = previous_y;
    }
  } else if (v && trace) {
    for (size_t i = a0; i < a1; i++) deleted[i] = true;
    for (size_t j = b0; j < b1; j++) inserted[j] = true;
  }
  for (long d = 0; trace && d <= max; d++) free(trace[d]);
  free(trace);
  free(v);
  return v && trace;
}

static const char kNoNewline[] = "\n\\ No newline at end of file\n";

static bool add_line(FormatBuffer* diff, char mark, const Lines& lines,
                     size_t k) {
  size_t start = lines.starts[k], end = lines.starts[k + 1];
  bool ends_line = end > start && lines.text[end - 1] == '\n';
  return append(diff, &mark, 1) &&
         append(diff, lines.text + start, end - start) &&
         (ends_line || append(diff, kNoNewline, strlen(kNoNewline)));
}

constexpr size_t kContext = 3;

// A hunk's lines [from, to) as its header names them: "START,COUNT", or
// START alone for one line; a side with no lines names the line before.
static char* hunk_range(size_t from, size_t to) {
  int64_t count = static_cast<int64_t>(to - from);
  int64_t start = static_cast<int64_t>(count ? from + 1 : from);
  if (count == 1) return say("%" PRId64, start);
  return say("%" PRId64 ",%" PRId64, start, count);
}

bool unified_diff(const char* name, const char* old_text, size_t old_length,
                  const char* new_text, size_t new_length, FormatBuffer* diff) {
  Lines a = {}, b = {};
  bool ok = split_lines(old_text, old_length, &a) &&
            split_lines(new_text, new_length, &b);
  bool* deleted = nullptr;
  bool* inserted = nullptr;
  if (ok) {
    deleted = static_cast<bool*>(calloc(a.count + 1, sizeof(bool)));
    inserted = static_cast<bool*>(calloc(b.count + 1, sizeof(bool)));
    ok = deleted && inserted;
  }
  if (ok) {
    // The common start and end cost nothing to find.
    size_t head = 0;
    while (head < a.count && head < b.count && same_line(a, head, b, head)) {
      head++;
    }
    size_t tail = 0;
    while (tail < a.count - head && tail < b.count - head &&
           same_line(a, a.count - 1 - tail, b, b.count - 1 - tail)) {
      tail++;
    }
    ok = mark_edits(a, head, a.count - tail, b, head, b.count - tail, deleted,
                    inserted);
  }
  bool headed = false;
  size_t i = 0, j = 0;
  while (ok && (i < a.count || j < b.count)) {
    // The next change, and the hunk around it: changes closer than twice
    // the context join one hunk.
    size_t ci = i, cj = j;
    while (ci < a.count && cj < b.count && !deleted[ci] && !inserted[cj]) {
      ci++, cj++;
    }
    if (ci == a.count && cj == b.count) break;
    size_t back = ci - i < kContext ? ci - i : kContext;
    size_t hi = ci - back, hj = cj - back;
    size_t ei = ci, ej = cj;
    for (;;) {
      while (ei < a.count && deleted[ei]) ei++;
      while (ej < b.count && inserted[ej]) ej++;
      size_t run = 0;
      while (ei + run < a.count && ej + run < b.count && !deleted[ei + run] &&
             !inserted[ej + run] && run <= 2 * kContext) {
        run++;
      }
      bool more = (ei + run < a.count && deleted[ei + run]) ||
                  (ej + run < b.count && inserted[ej + run]);
      if (run <= 2 * kContext && more) {
        ei += run;
        ej += run;
        continue;
      }
      size_t after = run < kContext ? run : kContext;
      ei += after;
      ej += after;
      break;
    }
    if (!headed) {
      char* head = say("--- a/%s\n+++ b/%s\n", name, name);
      ok = head && append(diff, head, strlen(head));
      free(head);
      headed = true;
    }
    char* old_range = hunk_range(hi, ei);
    char* new_range = hunk_range(hj, ej);
    char* range = old_range && new_range
                      ? say("@@ -%s +%s @@\n", old_range, new_range)
                      : nullptr;
    ok = ok && range && append(diff, range, strlen(range));
    free(old_range);
    free(new_range);
    free(range);
    while (ok && (hi < ei || hj < ej)) {
      if (hi < ei && deleted[hi]) {
        ok = add_line(diff, '-', a, hi++);
      } else if (hj < ej && inserted[hj]) {
        ok = add_line(diff, '+', b, hj++);
      } else {
        ok = add_line(diff, ' ', a, hi++);
        hj++;
      }
    }
    i = ei;
    j = ej;
  }
  free(deleted);
  free(inserted);
  free_lines(&a);
  free_lines(&b);
  return ok;
}

// ---- The command ---------------------------------------------------------

static void write_all(const char* bytes, size_t length) {
  write_output(bytes, length);
}

static int worse(int status, int other) {
  if (status == -1 || other == -1) return -1;
  return status > other ? status : other;
}

static int status_of(FormatOutcome outcome) {
  switch (outcome) {
    case kFormatUnchanged:
    case kFormatChanged:
      return 0;
    case kFormatNotProven:
      return 1;
    case kFormatLoadError:
    case kFormatFailed:
      return -1;
  }
  return -1;
}

static void say_outcome(const char* path, const FormatReport& report) {
  char* message = format_outcome_message(path, report);
  if (message) fprintf(stderr, "%s\n", message);
  if (!message && report.outcome != kFormatUnchanged &&
      report.outcome != kFormatChanged) {
    fprintf(stderr, "%s: left as it was: not enough memory\n", path);
  }
  free(message);
}

// Formats text named path in memory: with check, prints the diff; else
// writes the formatted text (the old one when it is left as it was) when
// to_output is set.
static int format_in_memory(const char* path, const char* label,
                            const FormatBuffer& text, bool check,
                            bool to_output) {
  FormatBuffer formatted;
  FormatReport report = {};
  FormatOutcome outcome =
      format_text(path, text.bytes, text.length, nullptr, &formatted, &report);
  say_outcome(label, report);
  int status = status_of(outcome);
  if (check && outcome == kFormatChanged) {
    FormatBuffer diff = {};
    if (unified_diff(label, text.bytes, text.length, formatted.bytes,
                     formatted.length, &diff)) {
      write_all(diff.bytes, diff.length);
    } else {
      fprintf(stderr, "%s: no memory for the diff\n", label);
      status = -1;
    }
    free_format_buffer(&diff);
    status = worse(status, 1);
  } else if (!check && to_output) {
    if (outcome == kFormatChanged) {
      write_all(formatted.bytes, formatted.length);
    } else {
      write_all(text.bytes, text.length);
    }
  }
  free_format_buffer(&formatted);
  free_format_report(&report);
  return status;
}

// Stops the pass at the first change.
struct ChangeSink {
  FormatSink sink;  // first
  bool changed;
};

static bool change_begin(FormatSink* self, uint64_t) {
  reinterpret_cast<ChangeSink*>(self)->changed = true;
  self->reason = "it changes";
  return false;
}

static bool change_write(FormatSink* self, const char*, size_t) {
  self->reason = "it changes";
  return false;
}

// --check of a file as format_file reads it, a piece at a time, which is
// all a file in the layout needs: true with *outcome told when the file
// would not change. A file that would change is read whole for its diff,
// and one that cannot be opened is left to that read to say so.
static bool check_in_pieces(const char* path, FormatOutcome* outcome) {
  if (irregular_file(path)) return false;
  uint64_t size;
  int file = open_file(path, &size);
  if (file < 0) return false;
  close_file(file);
  Source source = {path, path, nullptr, 0};
  ChangeSink sink = {{change_begin, change_write, nullptr}, false};
  Pass pass;
  FormatReport report = {};
  *outcome = run_pass(source, nullptr, &sink.sink, &pass, &report);
  end_pass(&pass);
  if (!sink.changed) say_outcome(path, report);
  free_format_report(&report);
  return !sink.changed;
}

int format_command(int argc, char** argv, int first) {
  bool check = false;
  int i = first;
  if (i < argc && strcmp(argv[i], "--check") == 0) {
    check = true;
    i++;
  }
  if (i >= argc) {
    fprintf(stderr, "tovi --fmt: no file given (- for standard input)\n");
    return -1;
  }
  // Standard output carries a file's bytes, or a diff of them: as they are.
  binary_standard_streams();
  int status = 0;
  for (; i < argc; i++) {
    const char* path = argv[i];
    if (strcmp(path, "-") == 0) {
      FormatBuffer text = {};
      char piece[64 * 1024];
      long got;
      while ((got = read_file(0, piece, sizeof piece)) > 0) {
        if (!append(&text, piece, static_cast<size_t>(got))) got = -1;
        if (got < 0) break;
      }
      if (got < 0) {
        fprintf(stderr, "<stdin>: cannot read it: %s\n", strerror(errno));
        status = -1;
      } else {
        // Includes are opened from the working directory, as for any file.
        status = worse(
            status, format_in_memory("<stdin>", "<stdin>", text, check, true));
      }
      free_format_buffer(&text);
      continue;
    }
    if (check) {
      FormatOutcome outcome;
      if (check_in_pieces(path, &outcome)) {
        status = worse(status, status_of(outcome));
        continue;
      }
      FormatBuffer text;
      const char* reason;
      if (!read_whole_file(path, &text, &reason)) {
        fprintf(stderr, "%s: error: Couldn't open %s: %s\n", path, path,
                reason);
        status = -1;
        continue;
      }
      status = worse(status, format_in_memory(path, path, text, true, false));
      free_format_buffer(&text);
      continue;
    }
    FormatReport report = {};
    FormatOutcome outcome = format_file(path, nullptr, &report);
    say_outcome(path, report);
    status = worse(status, status_of(outcome));
    free_format_report(&report);
  }
  flush_output();
  return status;
}
