// loader.cpp: task files into the task table, one line at a time.
#include "loader.h"

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "reader.h"
#include "report.h"
#include "splitter.h"
#include "variables.h"

Task gTasks[MAX_TASKS];
int gTasksCount;
Task* gCurrentTask;

static Listener* gListener;

void set_listener(Listener* listener) { gListener = listener; }

static int index_of(const Task* task) {
  return task ? static_cast<int>(task - gTasks) : -1;
}

// What the listener hears of the line being loaded, gathered as the
// pipeline goes; filled only while one listens. One is enough: a line is
// told before the file it includes is loaded, and nothing of it is told
// after.
struct Heard {
  LoadedLine line;
  char read[2 * LINE_SIZE];
  char text[LINE_SIZE];
  int indent;  // bytes before the text: the line's indentation
  ReferenceNotes notes;
  Span references[MAX_REFERENCES];
};
static Heard gHeard;

// The line as read, before the pipeline writes into it.
static Heard* hear_line(const RawLine& raw, const Cut& cut, int depth) {
  Heard* heard = &gHeard;
  size_t length = static_cast<size_t>(raw.brk - raw.start);
  if (length > sizeof heard->read - 1) length = sizeof heard->read - 1;
  memcpy(heard->read, raw.start, length);
  heard->read[length] = '\0';
  LoadedLine& line = heard->line;
  line = {};
  line.path = gLinePath;
  line.number = gLine;
  line.depth = depth;
  line.read = heard->read;
  line.read_length = static_cast<int>(length);
  line.cut = static_cast<int>(cut.end - raw.start);
  line.comment = cut.comment;
  line.indented = raw.start[0] == ' ' || raw.start[0] == '\t';
  line.text = heard->text;
  line.task = line.ended_body = line.variable = -1;
  line.body.command = kCommandCount;
  line.references = heard->references;
  heard->text[0] = '\0';
  heard->indent = 0;
  heard->notes.count = 0;
  return heard;
}

// A column of the expanded text as a column of the line as read: a part
// that a value made maps to the reference that made it.
static int read_column(const Heard* heard, int column, bool is_end) {
  int read = column;
  for (int i = 0; i < heard->notes.count; i++) {
    const ReferenceNote& note = heard->notes.notes[i];
    if (is_end ? column > note.to && column <= note.to_end
               : column >= note.to && column < note.to_end) {
      read = is_end ? note.from_end : note.from;
      return heard->indent + read;
    }
    if (is_end ? column <= note.to : column < note.to) break;
    read = note.from_end + (column - note.to_end);
  }
  return heard->indent + read;
}

static Span read_span(const Heard* heard, size_t start, size_t end) {
  return {read_column(heard, static_cast<int>(start), false),
          read_column(heard, static_cast<int>(end), true)};
}

static void tell(Heard* heard, LineKind kind) {
  LoadedLine& line = heard->line;
  line.kind = kind;
  line.reference_count = heard->notes.count;
  for (int i = 0; i < heard->notes.count; i++) {
    heard->references[i] = {heard->indent + heard->notes.notes[i].from,
                            heard->indent + heard->notes.notes[i].from_end};
  }
  gListener->line_loaded(gListener, line);
}

static int load_file(const char* path, int depth, int report_open_failure);

// The header's name, as stored, or nullptr when line is no task header.
static char* parse_task(char* line) {
  char* name = start_with_word(line, "task");
  if (!name) return nullptr;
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
  gTasksCount++;
  return name;
}

int is_task(const char* name) {
  for (int i = 0; i < gTasksCount; i++) {
    if (strcmp(gTasks[i].name, name) == 0) return i;
  }
  return -1;
}

// A keyword with something other than whitespace right after it.
static bool glued_after(const char* line, const char* keyword) {
  char next = line[strlen(keyword)];
  return next != '\0' && !is_whitespace(next);
}

// Tells a task header or an include statement, whose name or path is part,
// a text within line.
static void tell_keyword_line(Heard* heard, LineKind kind, const char* line,
                              const char* keyword, const char* part) {
  heard->line.glued = glued_after(line, keyword);
  heard->line.task = index_of(gCurrentTask);
  size_t start = static_cast<size_t>(part - line);
  heard->line.name = read_span(heard, start, start + strlen(part));
  tell(heard, kind);
}

// depth is that of the file the line stands in.
static int parse_include(char* line, int depth, Heard* heard) {
  char* path = start_with_word(line, "include");
  if (!path) return 0;
  static_assert(MAX_INCLUDE_DEPTH == 10, "the message quotes the limit");
  if (depth == MAX_INCLUDE_DEPTH) perr("include depth exceeded 10.\n");

  trim_left(&path);
  trim_right(path);
  if (heard) tell_keyword_line(heard, kIncludeLine, line, "include", path);
  // The included file counts its own lines; this one goes on from here.
  // Its open failure still shows this line's number: the line moves to the
  // included file only once it is open.
  if (load_file(path, depth + 1, 0) != 0)
    perr("problem while opening included file.\n");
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

// Tells what a line that is neither a task header nor an include statement
// turned out to be; line is as the pipeline left it.
static void tell_statement(Heard* heard, const char* line, int defined) {
  LoadedLine& told = heard->line;
  told.variable = defined;
  told.task = index_of(gCurrentTask);
  LineKind kind;
  if (gCurrentTask) {
    told.stored = line;
    told.body = classify_body_line(line);
    kind = *line ? kBodyLine : kBlankLine;
  } else if (defined >= 0) {
    kind = kDefinitionLine;
  } else if (!*line) {
    kind = kBlankLine;
  } else {
    kind = told.indented ? kStrayLine : kMarginLine;
  }
  size_t length = strlen(line);
  // A definition leaves the line cut after its name.
  if (defined >= 0) {
    told.name = read_span(heard, 0, length);
  } else if (told.stored && told.body.command == kCall) {
    told.name = read_span(heard, told.body.operand, length);
  }
  tell(heard, kind);
}

// The line pipeline from the body-end test on, for a line already cut at
// its comment. expand is false when the line holds no '$', and may_define
// false when it holds no '=' and expansion cannot bring one in; the
// expansion and the definition stage would then change nothing.
// lost_text is set when the line was longer than LINE_SIZE - 1 characters
// and its cut dropped more than blanks and a comment.
static void process_line(char* line, bool expand, bool may_define,
                         bool lost_text, int depth, Heard* heard) {
  // An empty line keeps a body open, and so does a comment-only line, which
  // is empty by now. VT and FF do not indent.
  bool indented = line[0] == ' ' || line[0] == '\t';
  if (gCurrentTask && line[0] != '\0' && !indented) {
    if (heard) heard->line.ended_body = index_of(gCurrentTask);
    gCurrentTask = nullptr;
  }
  char* pos = line;
  trim_left(&pos);

  if (heard) {
    heard->indent = static_cast<int>(pos - line);
    if (expand) expand_noting(pos, &heard->notes);
    strcpy(heard->text, pos);  // before a definition cuts it
  } else if (expand) {
    process_variable_substitution(pos);
  }
  // Most lines of a large file are prose: the first byte is enough to see
  // that they are neither a task header nor an include statement.
  if (*pos == 't') {
    if (char* name = parse_task(pos)) {
      if (heard) tell_keyword_line(heard, kTaskHeader, pos, "task", name);
      return;
    }
  }
  if (*pos != 'i' || !parse_include(pos, depth, heard)) {
    int defined = -1;
    if (gCurrentTask && (may_define || lost_text) &&
        classify_body_line(pos).blank_after) {
      // A command line keeps its '='. One that lost its end would run as
      // a different command.
      if (lost_text) perr("line too long.\n");
    } else if (may_define && parse_variable_definition(pos)) {
      defined = gGlobalVarsCount - 1;
    }
    if (heard) tell_statement(heard, pos, defined);
  }
  // Tested after the include stage: an included file that ends inside a
  // body leaves that task current, and this line joins it.
  if (gCurrentTask) store_body_line(pos);
}

// Runs each line of the text through the pipeline. A line is a copy in the
// line buffer only when it may be expanded; every other line is terminated
// and worked on in the piece itself, which nothing reads after the line is
// done. Returns whether the last line ended in a line break.
static bool process_text(TextFile* file, int depth) {
  Splitter lines;
  start_splitting(&lines, file);
  char copy[2 * LINE_SIZE];  // room for an expansion from inside a full line
  RawLine line;
  while (next_line(&lines, &line)) {
    gLine++;  // every line counts: empty, comment-only and cut ones too
    // A listener may hear of lines that change nothing too.
    if (!gCurrentTask && means_nothing(&lines, line) &&
        (!gListener || (gListener->hears &&
                        !gListener->hears(gListener, line.start, line.brk)))) {
      continue;
    }
    Cut cut = cut_line(&lines, line);
    Heard* heard = gListener ? hear_line(line, cut, depth) : nullptr;
    if (cut.end == line.start) {
      // Empty, or a comment alone: no stage but the body capture has
      // anything to do, and it keeps a body open as an empty line.
      if (gCurrentTask) store_body_line("");
      if (heard) tell_statement(heard, "", -1);
    } else if (holds_dollar(&lines, line.start, cut.end)) {
      memcpy(copy, line.start, cut.end - line.start);
      copy[cut.end - line.start] = '\0';
      process_line(copy, true, true, cut.lost_text, depth, heard);
    } else {
      // Over the '#', the line break, the first byte past a cut or the
      // byte past the data: no byte of a later line.
      *cut.end = '\0';
      process_line(line.start, false, holds_equals(&lines, line.start, cut.end),
                   cut.lost_text, depth, heard);
    }
  }
  return lines.after_break;
}

// depth: 0 for the file named on the command line, one more for each
// include statement it is reached through.
static int load_file(const char* path, int depth, int report_open_failure) {
  const char* including_path = gLinePath;
  int64_t including_line = gLine;
  // A failure to open the main file, or to find memory for it, is the
  // file's own, at no line; an included file's is its include statement's.
  if (depth == 0) {
    gLinePath = path;
    gLine = 0;
  }
  TextFile* file = open_text(path, kLineCarry);
  if (!file) {
    int error = errno;
    gLinePath = including_path;
    gLine = including_line;
    if (report_open_failure) open_err(path, error);
    return -1;
  }
  gLinePath = path;
  gLine = 0;
  // Every file starts outside a task body; a body it leaves open goes on in
  // the file that included it.
  gCurrentTask = nullptr;
  LoadedFile told = {};
  told.path = path;
  told.depth = depth;
  told.including_path = depth ? including_path : nullptr;
  told.including_line = depth ? including_line : 0;
  told.task = -1;
  if (gListener) gListener->file_started(gListener, told);
  bool after_break = process_text(file, depth);
  if (gListener) {
    told.task = index_of(gCurrentTask);
    told.lines = gLine;
    char stop;
    if (text_stopped_early(file, &stop, &told.stop_in_utf16)) {
      told.stopped_early = true;
      told.stop = stop;
      // On the last line, or on the one after it when that ended in a break.
      told.stop_line = gLine + (after_break ? 1 : 0);
    }
    gListener->file_ended(gListener, told);
  }
  // Every name, value and body line that outlives the load is a copy.
  close_text(file);
  gLinePath = including_path;
  if (depth > 0) gLine = including_line;
  return 0;
}

int process_file(const char* path, int report_open_failure) {
  return load_file(path, 0, report_open_failure);
}

void release_task_lines() {
  for (int i = 0; i < gTasksCount; i++) {
    for (int k = 0; k < gTasks[i].line_count; k++) {
      free(gTasks[i].lines[k]);
      gTasks[i].lines[k] = nullptr;
    }
  }
}

void unload() {
  release_task_lines();
  memset(gTasks, 0, sizeof gTasks);
  gTasksCount = 0;
  gCurrentTask = nullptr;
  clear_variables();
}

// The protected load's way back: the failure is copied out of the frames
// that are about to go, and control returns to load_protected.
static jmp_buf* gProtection;
static LoadFailure* gHandedBack;

static char* copy_or_null(const char* text) {
  if (!text) return nullptr;
  size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(size));
  if (copy) memcpy(copy, text, size);
  return copy;
}

static void hand_back(const Failure& failure) {
  LoadFailure* to = gHandedBack;
  to->kind = failure.kind;
  to->message = failure.message;
  to->line = failure.line;
  to->error = failure.error;
  to->path = copy_or_null(failure.path);
  to->detail = copy_or_null(failure.detail);
  to->text = copy_or_null(failure.text);
  longjmp(*gProtection, 1);
}

void free_load_failure(LoadFailure* failure) {
  free(failure->path);
  free(failure->detail);
  free(failure->text);
  failure->path = failure->detail = failure->text = nullptr;
}

bool load_protected(const char* path, LoadFailure* failure) {
  jmp_buf protection;
  *failure = {};
  gProtection = &protection;
  gHandedBack = failure;
  FailureHandler before = set_failure_handler(hand_back);
  bool loaded = setjmp(protection) == 0;
  if (loaded) process_file(path, 1);
  set_failure_handler(before);
  gProtection = nullptr;
  if (!loaded) {
    // Whatever the load held when it failed: the files being read and the
    // body lines stored so far.
    close_all_texts();
    release_task_lines();
    gCurrentTask = nullptr;
    gLinePath = nullptr;
  }
  return loaded;
}
