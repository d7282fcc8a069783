// loader.cpp: task files into the task table, one line at a time.
#include "loader.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform.h"
#include "report.h"
#include "text.h"
#include "variables.h"

// main and terminate release the body lines themselves; destroying the
// table at exit would only walk its 4096 empty slots once more, which costs
// a fifth of a small run. The union keeps the table from being destroyed.
union TaskTable {
  Task tasks[MAX_TASKS];
  constexpr TaskTable() : tasks() {}
  ~TaskTable() {}
};
static TaskTable gTaskTable;
Task (&gTasks)[MAX_TASKS] = gTaskTable.tasks;
int gTasksCount;
Task* gCurrentTask;
int gInsideTask;
int64_t gLineStack[MAX_INCLUDE_DEPTH];
int gLineStackIndex;
char* gFileContent;

// The bytes one read asks for. A piece that stays in the second-level cache
// is searched for each byte kind while it is still there.
static const size_t kDefaultPieceSize = 64 * 1024;
static size_t gPieceSize = kDefaultPieceSize;

// Room in front of each piece for the start of a line that the piece before
// it did not finish: that much of a line is all the pipeline ever reads.
static const size_t kCarry = LINE_SIZE;

// Past the piece: what a decoded character may run over it by, and the
// terminator that the last line of the text may need.
static const size_t kSlack = 8;

// How a file's bytes become the text that is split into lines.
enum Encoding {
  kAsIs,       // UTF-8, or bytes that pass through: read straight in
  kUndecided,  // ASCII so far, where a file not in UTF-8 is in ANSI
  kAnsi,       // the system's ANSI code page, converted to UTF-8
  kUtf16Le,    // after FF FE
  kUtf16Be,    // after FE FF
};

// One file being loaded. Its buffer is kCarry bytes, the piece, kSlack
// bytes and, for a file that is decoded, its raw bytes.
struct Source {
  FILE* file;
  char* buffer;
  size_t piece;
  uintmax_t left;  // what a regular file still holds by its size
  bool ended;      // the text is over: no more reads
  bool raw_ended;  // the file has no more bytes to give
  Encoding encoding;
  char* raw;  // bytes read and not yet in a piece
  size_t raw_size;
  size_t raw_have;
  char start[4];  // the raw bytes of a file read as it is
};

// The main file and one per open include. An including file goes on with
// its own pieces after the included one is done.
static Source gSources[MAX_INCLUDE_DEPTH + 1];
static int gSourceCount;

void set_read_piece_size(size_t size) {
  gPieceSize = size == 0 || size > kMaxPieceSize ? kDefaultPieceSize : size;
}

int parse_task(char* line) {
  char* name = start_with_word(line, "task");
  if (!name) return 0;
  trim_left(&name);
  // The table is checked first: a 65th header with a long name is reported
  // as the full table.
  if (gTasksCount == MAX_TASKS) perr("too many tasks.\n");
  size_t length = strlen(name);
  if (length >= sizeof gTasks[0].name) perr("task name too long.\n");

  Task* task = &gTasks[gTasksCount];
  memcpy(task->name, name, length + 1);
  task->first_line = gLine + 1;
  gCurrentTask = task;
  gInsideTask = 1;
  gTasksCount++;
  return 1;
}

int is_task(const char* name) {
  for (int i = 0; i < gTasksCount; i++) {
    if (strcmp(gTasks[i].name, name) == 0) return i;
  }
  return -1;
}

int parse_include(char* line) {
  char* path = start_with_word(line, "include");
  if (!path) return 0;
  if (gLineStackIndex == MAX_INCLUDE_DEPTH)
    perr("include depth exceeded 10.\n");
  gLineStack[gLineStackIndex++] = gLine;

  trim_left(&path);
  trim_right(path);
  // The included file's open failure still shows the include statement's
  // number: process_file resets gLine only once the file is open.
  if (process_file(path, 0) != 0)
    perr("problem while opening included file.\n");

  gLine = gLineStack[--gLineStackIndex];
  return 1;
}

static void store_body_line(char* line) {
  Task* task = gCurrentTask;
  if (task->line_count == MAX_TASK_LINES) perr("too many lines in task.\n");

  size_t length = strlen(line);
  size_t room = length + 1;
  // A cmd line is expanded again in place when it runs, and its command text
  // may then grow to a whole line's length.
  if (char* command = start_with_word(line, "cmd")) {
    trim_left(&command);
    size_t needed = static_cast<size_t>(command - line) + LINE_SIZE;
    if (needed > room) room = needed;
  }
  char* copy = new (std::nothrow) char[room];
  if (!copy) run_err("Could not allocate task line.\n");
  memcpy(copy, line, length + 1);
  task->lines[task->line_count++].reset(copy);
}

// A body command and a blank: the line the runner will run as a command.
// Its '=' is the command's, not a definition's.
static bool is_command_line(char* line) {
  static const char* const kCommands[] = {"print", "call", "cmd", "exit"};
  for (const char* command : kCommands) {
    const char* rest = start_with_word(line, command);
    if (rest && (*rest == ' ' || *rest == '\t')) return true;
  }
  return false;
}

// The line pipeline from the body-end test on, for a line already cut at
// its comment. expand is false when the line holds no '$', and may_define
// false when it holds no '=' and expansion cannot bring one in; the
// expansion and the definition stage would then change nothing.
// lost_text is set when the line was longer than LINE_SIZE - 1 characters
// and its cut dropped more than blanks and a comment.
static void process_line(char* line, bool expand, bool may_define,
                         bool lost_text) {
  // An empty line keeps a body open, and so does a comment-only line, which
  // is empty by now. VT and FF do not indent.
  if (gInsideTask && line[0] != '\0' && line[0] != ' ' && line[0] != '\t') {
    gCurrentTask = nullptr;
    gInsideTask = 0;
  }
  char* pos = line;
  trim_left(&pos);

  if (expand) process_variable_substitution(pos);
  // Most lines of a large file are prose: the first byte is enough to see
  // that they are neither a task header nor an include statement.
  if (*pos == 't' && parse_task(pos)) return;
  if (*pos != 'i' || !parse_include(pos)) {
    if (gInsideTask && gCurrentTask && (may_define || lost_text) &&
        is_command_line(pos)) {
      // A command that lost its end would run as a different command.
      if (lost_text) perr("line too long.\n");
    } else if (may_define) {
      parse_variable_definition(pos);
    }
  }
  // Tested after the include stage: an included file that ends inside a
  // body leaves that task current, and this line joins it.
  if (gInsideTask && gCurrentTask) store_body_line(pos);
}

static const char* search(const char* from, char byte, const char* end) {
  const void* found = memchr(from, byte, end - from);
  return found ? static_cast<const char*>(found) : end;
}

// Where a byte next occurs in the rest of a piece. It is searched for again
// only once a line has passed the occurrence found last, so a byte that few
// lines hold costs one scan of the piece instead of one scan of every line.
struct NextByte {
  char byte;
  const char* at;  // the occurrence, or the end of the data when none is left
};

static const char* find_from(NextByte* next, const char* from,
                             const char* end) {
  if (next->at < from) next->at = search(from, next->byte, end);
  return next->at;
}

// The searches over the data in the buffer: [from, end).
struct Scan {
  NextByte lf, cr, hash, dollar, equals;
};

static void start_scan(Scan* scan, const char* from, const char* end) {
  scan->lf = {'\n', search(from, '\n', end)};
  scan->cr = {'\r', search(from, '\r', end)};
  scan->hash = {'#', search(from, '#', end)};
  scan->dollar = {'$', search(from, '$', end)};
  scan->equals = {'=', search(from, '=', end)};
}

// The first line break in [from, end), or end.
static char* find_break(Scan* scan, char* from, const char* end) {
  const char* lf_at = find_from(&scan->lf, from, end);
  const char* cr_at = find_from(&scan->cr, from, end);
  return from + ((lf_at < cr_at ? lf_at : cr_at) - from);
}

// What the cut of a long line drops, up to its line break: whether it holds
// text, or only blanks and then perhaps a comment. Only the first byte that
// is not a blank decides; after_backslash says whether the byte before
// from, the last one kept, is a backslash, which makes a '#' right at the
// cut ordinary text.
enum Dropped { kDroppedBlanks, kDroppedComment, kDroppedText };

static Dropped judge_dropped(const char* from, const char* end,
                             bool after_backslash) {
  for (const char* at = from; at < end; at++) {
    if (is_whitespace(*at)) continue;
    bool escaped = at == from && after_backslash;
    return *at == '#' && !escaped ? kDroppedComment : kDroppedText;
  }
  return kDroppedBlanks;
}

// Up to want more raw bytes, after those still waiting.
static void fill_raw(Source* source) {
  size_t want = source->raw_size - source->raw_have;
  if (source->left < want) want = static_cast<size_t>(source->left);
  size_t got =
      want ? fread(source->raw + source->raw_have, 1, want, source->file) : 0;
  source->raw_have += got;
  source->left -= got;
  if (got < want || source->left == 0) source->raw_ended = true;
}

static void drop_raw(Source* source, size_t used) {
  source->raw_have -= used;
  memmove(source->raw, source->raw + used, source->raw_have);
}

// The bytes of a file read as it is: first those already read, then
// straight from the file.
static size_t read_as_is(Source* source, char* out) {
  size_t got =
      source->raw_have < source->piece ? source->raw_have : source->piece;
  memcpy(out, source->raw, got);
  drop_raw(source, got);
  size_t want = source->piece - got;
  if (source->left < want) want = static_cast<size_t>(source->left);
  if (want && !source->raw_ended) {
    size_t read = fread(out + got, 1, want, source->file);
    source->left -= read;
    got += read;
    if (read < want) source->raw_ended = true;
  }
  if (source->left == 0) source->raw_ended = true;
  return got;
}

static size_t put_utf8(char* out, unsigned code_point) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | code_point >> 6);
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | code_point >> 12);
    out[1] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | code_point >> 18);
  out[1] = static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 4;
}

static const unsigned kReplacement = 0xFFFD;

// UTF-16 to UTF-8, while the piece has room. An unpaired surrogate and a
// lone last byte become U+FFFD; a unit or a high surrogate that the raw
// bytes end in waits for the bytes after it.
static size_t decode_utf16(Source* source, char* out, size_t* used) {
  const unsigned char* in = reinterpret_cast<unsigned char*>(source->raw);
  const size_t have = source->raw_have;
  const bool big_endian = source->encoding == kUtf16Be;
  auto unit_at = [&](size_t i) -> unsigned {
    return big_endian ? in[i] << 8 | in[i + 1] : in[i + 1] << 8 | in[i];
  };
  size_t i = 0, made = 0;
  while (made < source->piece && i < have) {
    if (have - i == 1) {
      if (!source->raw_ended) break;
      made += put_utf8(out + made, kReplacement);
      i += 1;
      continue;
    }
    unsigned unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (have - i < 4 && !source->raw_ended) break;
      unsigned low = have - i >= 4 ? unit_at(i + 2) : 0;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        made += put_utf8(out + made,
                         0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 4;
        continue;
      }
      unit = kReplacement;  // and the unit after it goes on its own
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      unit = kReplacement;
    }
    made += put_utf8(out + made, unit);
    i += 2;
  }
  *used = i;
  return made;
}

// The length of the UTF-8 sequence that text starts with: 0 when it is
// none (overlong forms and surrogates included), -1 when length bytes end
// before it does and it may still be one.
static int utf8_sequence(const unsigned char* text, size_t length) {
  unsigned char lead = text[0], low = 0x80, high = 0xBF;
  int size;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (int k = 1; k < size; k++) {
    if (static_cast<size_t>(k) >= length) return -1;
    if (text[k] < low || text[k] > high) return 0;
    low = 0x80;
    high = 0xBF;
  }
  return size;
}

// ASCII passes as it is, up to the first byte outside it: a valid UTF-8
// sequence there makes the file UTF-8, anything else makes it ANSI, from
// that byte on.
static size_t decode_undecided(Source* source, char* out, size_t* used) {
  const char* in = source->raw;
  size_t length =
      source->raw_have < source->piece ? source->raw_have : source->piece;
  size_t ascii = 0;
  for (uint64_t word; ascii + 8 <= length; ascii += 8) {
    memcpy(&word, in + ascii, 8);
    if (word & 0x8080808080808080u) break;
  }
  while (ascii < length && static_cast<unsigned char>(in[ascii]) < 0x80) {
    ascii++;
  }
  memcpy(out, in, ascii);
  *used = ascii;
  if (ascii == length || ascii == source->piece) return ascii;
  int sequence =
      utf8_sequence(reinterpret_cast<const unsigned char*>(in) + ascii,
                    source->raw_have - ascii);
  if (sequence < 0 && !source->raw_ended) return ascii;  // wait for the rest
  source->encoding = sequence > 0 ? kAsIs : kAnsi;
  return ascii;
}

// ANSI to UTF-8, in slices whose UTF-8 fits the piece.
static size_t decode_ansi(Source* source, char* out, size_t* used) {
  size_t take = source->piece / 3;
  if (take < 2) take = 2;  // a two-byte character, at the least
  if (take > source->raw_have) take = source->raw_have;
  size_t made = ansi_to_utf8(source->raw, take, out, used);
  if (*used == 0 && take == source->raw_have && source->raw_ended) {
    made = put_utf8(out, kReplacement);  // a lead byte that ends the file
    *used = take;
  }
  return made;
}

// Decodes raw bytes into the piece until it holds some text, or the file
// turns out to be read as it is, or it ends.
static size_t decode_piece(Source* source, char* out) {
  for (;;) {
    if (!source->raw_ended && source->raw_have < source->raw_size / 2) {
      fill_raw(source);
    }
    size_t used = 0, made = 0;
    switch (source->encoding) {
      case kUtf16Le:
      case kUtf16Be:
        made = decode_utf16(source, out, &used);
        break;
      case kUndecided:
        made = decode_undecided(source, out, &used);
        break;
      case kAnsi:
        made = decode_ansi(source, out, &used);
        break;
      case kAsIs:
        break;
    }
    drop_raw(source, used);
    if (made > 0 || source->encoding == kAsIs) return made;
    if (source->raw_ended && source->raw_have == 0) return 0;
    // Nothing whole yet: what waits needs the bytes after it.
    if (used == 0 && !source->raw_ended) fill_raw(source);
  }
}

// Reads the next piece of the file's text into the piece area and returns
// where it ends. The text ends at the first Ctrl-Z or NUL, as Windows' text
// mode delivers it on every platform, at the end of the file, and at a short
// read. CR LF pairs stay; the line splitter takes them as one line break.
static char* read_piece(Source* source) {
  char* piece = source->buffer + kCarry;
  size_t got = source->encoding == kAsIs ? read_as_is(source, piece)
                                         : decode_piece(source, piece);
  if (source->raw_ended && source->raw_have == 0) source->ended = true;

  if (const void* ctrl_z = memchr(piece, 0x1A, got)) {
    got = static_cast<const char*>(ctrl_z) - piece;
    source->ended = true;
  }
  if (const void* nul = memchr(piece, '\0', got)) {
    got = static_cast<const char*>(nul) - piece;
    source->ended = true;
  }
  return piece + got;
}

// Splits the file's text into lines and runs each through the pipeline. A
// line is a copy in the line buffer only when it may be expanded; every
// other line is terminated and worked on in the buffer itself, which
// nothing reads after the line is done. A line that a piece does not finish
// is moved into the room in front of the next one, so that the pipeline
// always sees it whole; of a longer line only what is kept is moved.
static void process_text(Source* source) {
  char* const piece = source->buffer + kCarry;
  char* pos = piece;
  char* end = piece;
  Scan scan;
  start_scan(&scan, pos, end);
  bool skip_lf = false;  // the last piece ended in a CR
  bool carried_long = false;
  Dropped carried_dropped = kDroppedBlanks;
  char line[2 * LINE_SIZE];  // room for an expansion from inside a full line

  for (;;) {
    if (pos == end) {
      if (source->ended) break;
      end = read_piece(source);
      pos = piece;
      // A CR LF pair is one line break, also when a piece ends between them.
      if (skip_lf && pos < end && *pos == '\n') pos++;
      skip_lf = false;
      start_scan(&scan, pos, end);
      continue;
    }
    char* brk = find_break(&scan, pos, end);
    if (brk == end && !source->ended) {
      size_t have = static_cast<size_t>(end - pos);
      if (have <= kCarry) {
        memmove(piece - have, pos, have);
        pos = piece - have;
        end = read_piece(source);
        start_scan(&scan, pos, end);
        continue;
      }
      // A long line the piece does not finish: keep what the pipeline
      // reads, judge the rest and skip it, up to the line break.
      const size_t kept = LINE_SIZE - 1;
      Dropped dropped = judge_dropped(pos + kept, end, pos[kept - 1] == '\\');
      memmove(source->buffer, pos, kept);
      do {
        end = read_piece(source);
        brk = piece + (search(piece, '\n', end) - piece);
        brk = piece + (search(piece, '\r', brk) - piece);
        if (dropped == kDroppedBlanks)
          dropped = judge_dropped(piece, brk, false);
      } while (brk == end && !source->ended);
      // Back in one piece with its line break: the kept text ends where the
      // dropped text did. Those bytes are done with.
      pos = brk - kept;
      memmove(pos, source->buffer, kept);
      start_scan(&scan, pos, end);
      carried_long = true;
      carried_dropped = dropped;
      continue;
    }

    // A CR LF pair is one line break, as reading in text mode makes it.
    char* next = brk;
    if (brk < end) {
      next = brk + 1;
      if (brk[0] == '\r') {
        if (next < end) {
          if (*next == '\n') next++;
        } else if (!source->ended) {
          skip_lf = true;
        }
      }
    }
    gLine++;

    // Outside a body a line changes nothing unless it is a task header or
    // an include statement, or holds a '$' or a '=' (then it may be one
    // once expanded, or a definition). Most lines of a large file are
    // comments and prose: they need no comment search and no pipeline.
    if (!gInsideTask && find_from(&scan.dollar, pos, end) >= brk &&
        find_from(&scan.equals, pos, end) >= brk) {
      const char* first = pos;
      while (first < brk && is_whitespace(*first)) first++;
      if (first == brk || (*first != 't' && *first != 'i')) {
        carried_long = false;
        pos = next;
        continue;
      }
    }

    // Longer lines are cut: the rest of the line is never processed, but
    // it is judged.
    char* cut = brk;
    Dropped dropped = kDroppedBlanks;
    if (brk - pos > LINE_SIZE - 1) {
      cut = pos + (LINE_SIZE - 1);
      dropped = judge_dropped(cut, brk, cut[-1] == '\\');
    } else if (carried_long) {
      dropped = carried_dropped;
    }
    carried_long = false;
    // The first '#' that no backslash escapes starts the comment; one that
    // starts the line always does, whatever ended the line before.
    const char* hash_at = find_from(&scan.hash, pos, end);
    while (hash_at < cut && hash_at > pos && hash_at[-1] == '\\') {
      hash_at = find_from(&scan.hash, hash_at + 1, end);
    }
    if (hash_at < cut) {
      cut = pos + (hash_at - pos);
      dropped = kDroppedComment;
    }
    if (cut == pos) {
      // Empty, or a comment alone: no stage but the body capture has
      // anything to do, and it keeps a body open as an empty line.
      *cut = '\0';
      if (gInsideTask && gCurrentTask) store_body_line(cut);
      pos = next;
      continue;
    }

    bool lost_text = dropped == kDroppedText;
    if (find_from(&scan.dollar, pos, end) < cut) {
      memcpy(line, pos, cut - pos);
      line[cut - pos] = '\0';
      process_line(line, true, true, lost_text);
    } else {
      // Over the '#', the line break, the first byte past a cut or the
      // byte past the data: no byte of a later line.
      *cut = '\0';
      process_line(pos, false, find_from(&scan.equals, pos, end) < cut,
                   lost_text);
    }
    pos = next;
  }
}

[[noreturn]] static void fail_allocation(FILE* file) {
  fclose(file);
  run_err("Could not allocate input file data.\n");
}

// Opens a file for loading: nullptr when it cannot be opened.
static Source* open_source(const char* path) {
  FILE* file = fopen(path, "rb");
  if (!file) return nullptr;
  // Pieces are read straight into the buffer; a stdio buffer would only be
  // allocated and copied through.
  setvbuf(file, nullptr, _IONBF, 0);
  uintmax_t left = UINTMAX_MAX;  // a pipe or a device: read to its end
  struct stat info;
  if (fstat(fileno(file), &info) == 0) {
    // Only Windows refuses to open a directory; elsewhere it would read as
    // an error or as a huge size.
    if (S_ISDIR(info.st_mode)) {
      fclose(file);
      return nullptr;
    }
    if (S_ISREG(info.st_mode)) left = static_cast<uintmax_t>(info.st_size);
  }

  // A byte-order mark at the start says how the rest is written. It is
  // none of the text: the first line starts after it.
  unsigned char start[3];
  size_t want = left < sizeof start ? static_cast<size_t>(left) : sizeof start;
  size_t got = want ? fread(start, 1, want, file) : 0;
  left -= got;
  Encoding encoding = converts_ansi_files() ? kUndecided : kAsIs;
  size_t mark = 0;
  if (got >= 2 && start[0] == 0xFF && start[1] == 0xFE) {
    encoding = kUtf16Le;
    mark = 2;
  } else if (got >= 2 && start[0] == 0xFE && start[1] == 0xFF) {
    encoding = kUtf16Be;
    mark = 2;
  } else if (got == 3 && start[0] == 0xEF && start[1] == 0xBB &&
             start[2] == 0xBF) {
    encoding = kAsIs;
    mark = 3;
  }

  // A small file needs no more than its own size.
  size_t piece = gPieceSize;
  if (left != UINTMAX_MAX && left + got < piece) {
    piece = left + got == 0 ? 1 : static_cast<size_t>(left + got);
  }
  size_t raw_size = encoding == kAsIs ? 0 : piece + kSlack;
  char* buffer = new (std::nothrow) char[kCarry + piece + kSlack + raw_size];
  if (!buffer) fail_allocation(file);

  Source* source = &gSources[gSourceCount++];
  *source = {};
  source->file = file;
  source->buffer = buffer;
  source->piece = piece;
  source->left = left;
  source->raw_ended = got < want || left == 0;
  source->encoding = encoding;
  source->raw = raw_size ? buffer + kCarry + piece + kSlack : source->start;
  source->raw_size = raw_size ? raw_size : sizeof source->start;
  source->raw_have = got - mark;
  memcpy(source->raw, start + mark, source->raw_have);
  source->ended = source->raw_ended && source->raw_have == 0;
  return source;
}

static void close_source(Source* source) {
  fclose(source->file);
  delete[] source->buffer;
  *source = {};
}

int process_file(const char* path, int report_open_failure) {
  Source* source = open_source(path);
  if (!source) {
    if (report_open_failure) {
      out("error: Couldn't open %s\n", path);
      usage(gProgName);
    }
    return -1;
  }
  gFileContent = source->buffer;
  gLine = 0;
  gInsideTask = 0;

  process_text(source);

  // Every name, value and body line that outlives the load is a copy.
  close_source(source);
  gSourceCount--;
  gFileContent = gSourceCount ? gSources[gSourceCount - 1].buffer : nullptr;
  return 0;
}

void release_file_texts() {
  while (gSourceCount > 0) close_source(&gSources[--gSourceCount]);
  gFileContent = nullptr;
}

void release_task_lines() {
  for (int i = 0; i < gTasksCount; i++) {
    for (int k = 0; k < gTasks[i].line_count; k++) gTasks[i].lines[k].reset();
  }
}
