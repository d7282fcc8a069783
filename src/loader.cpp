// loader.cpp: task files into the task table, one line at a time.
#include "loader.h"

#include <cstdlib>
#include <cstring>

#include "check.h"
#include "reader.h"
#include "report.h"
#include "text.h"
#include "variables.h"

Task gTasks[MAX_TASKS];
int gTasksCount;
Task* gCurrentTask;
int gInsideTask;

// For --check, in the file being loaded: the line that ended the last task
// body (0: none did), and the include statement whose file left a body
// open that this file's next indented lines join (0: none).
static int64_t gBodyEndedAt;
static int64_t gJoinedAt;

// Room in front of each piece for the start of a line that the piece before
// it did not finish: that much of a line is all the pipeline ever reads.
static const size_t kCarry = LINE_SIZE;

static int parse_task(char* line) {
  char* name = start_with_word(line, "task");
  if (!name) return 0;
  bool glued = *name != '\0' && !is_whitespace(*name);
  trim_left(&name);
  // The table is checked first: a 65th header with a long name is reported
  // as the full table.
  if (gTasksCount == MAX_TASKS) perr("too many tasks.\n");
  size_t length = strlen(name);
  if (length >= sizeof gTasks[0].name) perr("task name too long.\n");
  if (gChecking) check_task_header(line, name, glued, is_task(name) >= 0);

  Task* task = &gTasks[gTasksCount];
  gJoinedAt = 0;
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

static int parse_include(char* line) {
  char* path = start_with_word(line, "include");
  if (!path) return 0;
  // Each file being loaded is open: the main file and one per include.
  static_assert(MAX_INCLUDE_DEPTH == 10, "the message quotes the limit");
  if (open_text_count() > MAX_INCLUDE_DEPTH)
    perr("include depth exceeded 10.\n");

  bool glued = *path != '\0' && !is_whitespace(*path);
  trim_left(&path);
  trim_right(path);
  if (gChecking) check_include(line, path, glued);
  // The included file counts its own lines; this one goes on from here.
  // Its open failure still shows this line's number: process_file resets
  // gLine only once the file is open.
  int64_t line_number = gLine;
  int64_t body_ended_at = gBodyEndedAt;
  if (process_file(path, 0) != 0)
    perr("problem while opening included file.\n");
  gLine = line_number;
  gBodyEndedAt = body_ended_at;
  gJoinedAt = gInsideTask && gCurrentTask ? gLine : 0;
  return 1;
}

static void store_body_line(const char* line) {
  Task* task = gCurrentTask;
  if (task->line_count == MAX_TASK_LINES) perr("too many lines in task.\n");
  size_t size = strlen(line) + 1;
  char* copy = static_cast<char*>(malloc(size));
  if (!copy) run_err("Could not allocate task line.\n");
  memcpy(copy, line, size);
  task->lines[task->line_count++] = copy;
}

// A body command and a blank: the line the runner will run as a command.
// Its '=' is the command's, not a definition's.
static bool is_command_line(char* line) {
  for (const char* command : kCommandWords) {
    const char* rest = start_with_word(line, command);
    if (rest && (*rest == ' ' || *rest == '\t')) return true;
  }
  return false;
}

// What --check has to say of a line that is neither a task header nor an
// include statement: line as the pipeline left it, original as it stood
// before a definition cut it.
static void check_line(const char* line, const char* original, bool indented,
                       const char* ended_body, const char* defined) {
  if (gInsideTask && gCurrentTask) {
    if (gJoinedAt && *line) {
      check_joined_line(original, gCurrentTask->name, gJoinedAt);
      gJoinedAt = 0;  // once is enough
    }
    check_body_line(gCurrentTask->name, line, original, defined);
  } else if (*line && indented) {
    check_stray_line(original, gBodyEndedAt, defined);
  } else if (*line && !defined) {
    check_margin_line(original, ended_body);
  }
  if (defined) {
    check_value(defined, gGlobalVariables[gGlobalVarsCount - 1].value);
  }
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
  bool indented = line[0] == ' ' || line[0] == '\t';
  const char* ended_body = nullptr;
  if (gInsideTask && line[0] != '\0' && !indented) {
    ended_body = gCurrentTask ? gCurrentTask->name : nullptr;
    gCurrentTask = nullptr;
    gInsideTask = 0;
    gBodyEndedAt = gLine;
    gJoinedAt = 0;
  }
  char* pos = line;
  trim_left(&pos);

  if (expand) process_variable_substitution(pos);
  // Most lines of a large file are prose: the first byte is enough to see
  // that they are neither a task header nor an include statement.
  if (*pos == 't' && parse_task(pos)) return;
  bool was_in_body = gInsideTask && gCurrentTask;
  // --check quotes a line as it stood before a definition cut it.
  char original[LINE_SIZE];
  if (gChecking) strcpy(original, pos);
  if (*pos == 'i' && parse_include(pos)) {
    if (was_in_body && !gInsideTask) gBodyEndedAt = gLine;
  } else {
    const char* defined = nullptr;
    if (gInsideTask && gCurrentTask && (may_define || lost_text) &&
        is_command_line(pos)) {
      // A command that lost its end would run as a different command.
      if (lost_text) perr("line too long.\n");
    } else if (may_define && parse_variable_definition(pos)) {
      defined = gGlobalVariables[gGlobalVarsCount - 1].name;
    }
    if (gChecking) check_line(pos, original, indented, ended_body, defined);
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

// The lines of a file's text, split out of its pieces. A line that a piece
// does not finish is moved into the room in front of the next one, so that
// the pipeline always sees it whole; of a longer line only what is kept is
// moved.
struct Splitter {
  TextFile* file;
  char* piece;  // where each piece starts
  char* pos;    // where the next line starts
  char* end;    // the end of the text read
  Scan scan;
  bool skip_lf;      // the last piece ended in a CR
  bool after_break;  // the last line handed out ended in a line break
  // How the cut of a long line went when the line ran across pieces: its
  // kept text has been moved next to its line break.
  Dropped carried;
};

// A line: [start, brk), brk being its line break or the end of the text.
struct RawLine {
  char* start;
  char* brk;
  Dropped dropped;  // of a long line read across pieces
};

// A long line that the piece does not finish: keeps what the pipeline
// reads, judges the rest and skips it, up to the line break.
static void skip_long_line(Splitter* lines) {
  const size_t kept = LINE_SIZE - 1;
  char* const room = lines->piece - kCarry;
  char* pos = lines->pos;
  Dropped dropped =
      judge_dropped(pos + kept, lines->end, pos[kept - 1] == '\\');
  memmove(room, pos, kept);
  char* brk;
  do {
    lines->end = read_piece(lines->file);
    brk =
        lines->piece + (search(lines->piece, '\n', lines->end) - lines->piece);
    brk = lines->piece + (search(lines->piece, '\r', brk) - lines->piece);
    if (dropped == kDroppedBlanks)
      dropped = judge_dropped(lines->piece, brk, false);
  } while (brk == lines->end && !text_ended(lines->file));
  // Back in one piece with its line break: the kept text ends where the
  // dropped text did. Those bytes are done with.
  lines->pos = brk - kept;
  memmove(lines->pos, room, kept);
  start_scan(&lines->scan, lines->pos, lines->end);
  lines->carried = dropped;
}

static bool next_line(Splitter* lines, RawLine* line) {
  for (;;) {
    if (lines->pos == lines->end) {
      if (text_ended(lines->file)) return false;
      lines->end = read_piece(lines->file);
      lines->pos = lines->piece;
      // A CR LF pair is one line break, also when a piece ends between them.
      if (lines->skip_lf && lines->pos < lines->end && *lines->pos == '\n')
        lines->pos++;
      lines->skip_lf = false;
      start_scan(&lines->scan, lines->pos, lines->end);
      continue;
    }
    const char* lf_at = find_from(&lines->scan.lf, lines->pos, lines->end);
    const char* cr_at = find_from(&lines->scan.cr, lines->pos, lines->end);
    char* brk = lines->pos + ((lf_at < cr_at ? lf_at : cr_at) - lines->pos);
    if (brk == lines->end && !text_ended(lines->file)) {
      size_t have = static_cast<size_t>(lines->end - lines->pos);
      if (have > kCarry) {
        skip_long_line(lines);
        continue;
      }
      memmove(lines->piece - have, lines->pos, have);
      lines->pos = lines->piece - have;
      lines->end = read_piece(lines->file);
      start_scan(&lines->scan, lines->pos, lines->end);
      continue;
    }

    line->start = lines->pos;
    line->brk = brk;
    lines->after_break = brk < lines->end;
    line->dropped = lines->carried;
    lines->carried = kDroppedBlanks;
    // A CR LF pair is one line break, as reading in text mode makes it.
    lines->pos = brk;
    if (brk < lines->end) {
      lines->pos = brk + 1;
      if (*brk == '\r') {
        if (lines->pos < lines->end) {
          if (*lines->pos == '\n') lines->pos++;
        } else if (!text_ended(lines->file)) {
          lines->skip_lf = true;
        }
      }
    }
    return true;
  }
}

// Whether [from, to) holds next's byte.
static bool holds(Splitter* lines, NextByte* next, const char* from,
                  const char* to) {
  return find_from(next, from, lines->end) < to;
}

// Outside a body a line changes nothing unless it is a task header or an
// include statement, or holds a '$' or a '=' (then it may be one once
// expanded, or a definition). Most lines of a large file are comments and
// prose: they need no comment search and no pipeline.
static bool means_nothing(Splitter* lines, const RawLine& line) {
  if (holds(lines, &lines->scan.dollar, line.start, line.brk) ||
      holds(lines, &lines->scan.equals, line.start, line.brk)) {
    return false;
  }
  const char* first = line.start;
  while (first < line.brk && is_whitespace(*first)) first++;
  if (first < line.brk && (*first == 't' || *first == 'i')) return false;
  // --check has a word for an indented line outside a body, and for a line
  // at the left margin that starts with a command or a no-break space.
  if (gChecking && first < line.brk &&
      (first > line.start || strchr("pce\xC2", *first))) {
    return false;
  }
  return true;
}

// Where the pipeline's line ends: after LINE_SIZE - 1 characters, or at the
// first '#' that no backslash escapes (one that starts the line always
// starts a comment). *lost_text says whether the cut dropped text.
static char* cut_line(Splitter* lines, const RawLine& line, bool* lost_text) {
  char* cut = line.brk;
  Dropped dropped = line.dropped;
  if (line.brk - line.start > LINE_SIZE - 1) {
    cut = line.start + (LINE_SIZE - 1);
    dropped = judge_dropped(cut, line.brk, cut[-1] == '\\');
  }
  const char* hash_at = find_from(&lines->scan.hash, line.start, lines->end);
  while (hash_at < cut && hash_at > line.start && hash_at[-1] == '\\') {
    hash_at = find_from(&lines->scan.hash, hash_at + 1, lines->end);
  }
  if (hash_at < cut) {
    cut = line.start + (hash_at - line.start);
    dropped = kDroppedComment;
  }
  *lost_text = dropped == kDroppedText;
  return cut;
}

// Runs each line of the text through the pipeline. A line is a copy in the
// line buffer only when it may be expanded; every other line is terminated
// and worked on in the piece itself, which nothing reads after the line is
// done.
static void process_text(TextFile* file) {
  Splitter lines = {};
  lines.file = file;
  lines.piece = lines.pos = lines.end = piece_of(file);
  lines.after_break = true;
  char copy[2 * LINE_SIZE];  // room for an expansion from inside a full line
  RawLine line;
  while (next_line(&lines, &line)) {
    gLine++;  // every line counts: empty, comment-only and cut ones too
    if (!gInsideTask && means_nothing(&lines, line)) continue;
    bool lost_text;
    char* cut = cut_line(&lines, line, &lost_text);
    if (gChecking && gInsideTask && cut < line.brk && *cut == '#' &&
        (line.start[0] == ' ' || line.start[0] == '\t')) {
      check_comment(line.start, cut);
    }
    if (cut == line.start) {
      // Empty, or a comment alone: no stage but the body capture has
      // anything to do, and it keeps a body open as an empty line.
      if (gInsideTask && gCurrentTask) store_body_line("");
    } else if (holds(&lines, &lines.scan.dollar, line.start, cut)) {
      memcpy(copy, line.start, cut - line.start);
      copy[cut - line.start] = '\0';
      process_line(copy, true, true, lost_text);
    } else {
      // Over the '#', the line break, the first byte past a cut or the
      // byte past the data: no byte of a later line.
      *cut = '\0';
      process_line(line.start, false,
                   holds(&lines, &lines.scan.equals, line.start, cut),
                   lost_text);
    }
  }
  char stop;
  if (gChecking && text_stopped_early(file, &stop)) {
    // On the last line, or on the one after it when that ended in a break.
    if (lines.after_break) gLine++;
    check_early_end(stop);
  }
}

int process_file(const char* path, int report_open_failure) {
  TextFile* file = open_text(path, kCarry);
  if (!file) {
    if (report_open_failure) say_cannot_open(path);
    return -1;
  }
  const char* including_path = gCheckedPath;
  gCheckedPath = path;
  gLine = 0;
  gInsideTask = 0;
  gBodyEndedAt = 0;
  gJoinedAt = 0;
  process_text(file);
  // Every name, value and body line that outlives the load is a copy.
  close_text(file);
  gCheckedPath = including_path;
  return 0;
}

void release_task_lines() {
  for (int i = 0; i < gTasksCount; i++) {
    for (int k = 0; k < gTasks[i].line_count; k++) {
      free(gTasks[i].lines[k]);
      gTasks[i].lines[k] = nullptr;
    }
  }
}
