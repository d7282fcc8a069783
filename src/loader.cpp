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

void start_load(Load* load) { memset(load, 0, sizeof *load); }

static int index_of(const Load* load, const Task* task) {
  return task ? static_cast<int>(task - load->gTasks) : -1;
}

// What the listener hears of the line being loaded, gathered as the
// pipeline goes; made only while one listens. One a load is enough: a line
// is told before the file it includes is loaded, and nothing of it is told
// after.
struct Heard {
  LoadedLine line;
  char read[2 * LINE_SIZE];
  char text[LINE_SIZE];
  int indent;  // bytes before the text: the line's indentation
  ReferenceNotes notes;
  Span references[MAX_REFERENCES];
};

// The line as read, before the pipeline writes into it.
static Heard* hear_line(Load* load, const RawLine& raw, const Cut& cut,
                        int depth) {
  Heard* heard = load->heard;
  size_t length = static_cast<size_t>(raw.brk - raw.start);
  if (length > sizeof heard->read - 1) length = sizeof heard->read - 1;
  memcpy(heard->read, raw.start, length);
  heard->read[length] = '\0';
  LoadedLine& line = heard->line;
  line = {};
  line.path = load->gLinePath;
  line.number = load->gLine;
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

static void tell(Load* load, Heard* heard, LineKind kind) {
  LoadedLine& line = heard->line;
  line.kind = kind;
  line.reference_count = heard->notes.count;
  for (int i = 0; i < heard->notes.count; i++) {
    heard->references[i] = {heard->indent + heard->notes.notes[i].from,
                            heard->indent + heard->notes.notes[i].from_end};
  }
  load->listener->line_loaded(load->listener, line);
}

static int load_file(Load* load, const char* path, int depth,
                     int report_open_failure);
// What load_file returns for a file that is being loaded already, in a
// load that keeps going.
constexpr int kIncludesItself = -2;

// The path of the file being read, as a copy the load owns: made at the
// file's first task header, since the path may be a line's copy that goes
// with its include line.
static const char* task_path(Load* load) {
  int& index = load->files[load->depth].task_path;
  if (index < 0) {
    const char* path = load->gLinePath;
    size_t size = strlen(path) + 1;
    char* copy = static_cast<char*>(malloc(size));
    if (!copy) run_err(load, "Could not allocate task line.\n");
    memcpy(copy, path, size);
    index = load->task_path_count++;
    load->task_paths[index] = copy;
  }
  return load->task_paths[index];
}

// The header's name, as stored, or nullptr when line is no task header.
static char* parse_task(Load* load, char* line) {
  char* name = start_with_word(line, "task");
  if (!name) return nullptr;
  trim_left(&name);
  // The table is checked first: a 65th header with a long name is reported
  // as the full table.
  size_t length = strlen(name);
  if (load->gTasksCount == MAX_TASKS || length >= sizeof load->gTasks[0].name) {
    load->skipping_body = true;
    perr(load, load->gTasksCount == MAX_TASKS ? "too many tasks.\n"
                                              : "task name too long.\n");
  }

  Task* task = &load->gTasks[load->gTasksCount];
  memcpy(task->name, name, length + 1);
  task->first_line = load->gLine + 1;
  task->path = task_path(load);
  load->gCurrentTask = task;
  load->gTasksCount++;
  return name;
}

int is_task(const Load* load, const char* name) {
  for (int i = 0; i < load->gTasksCount; i++) {
    if (strcmp(load->gTasks[i].name, name) == 0) return i;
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
static void tell_keyword_line(Load* load, Heard* heard, LineKind kind,
                              const char* line, const char* keyword,
                              const char* part) {
  heard->line.glued = glued_after(line, keyword);
  heard->line.task = index_of(load, load->gCurrentTask);
  size_t start = static_cast<size_t>(part - line);
  heard->line.name = read_span(heard, start, start + strlen(part));
  tell(load, heard, kind);
}

// depth is that of the file the line stands in.
static int parse_include(Load* load, char* line, int depth, Heard* heard) {
  char* path = start_with_word(line, "include");
  if (!path) return 0;
  static_assert(MAX_INCLUDE_DEPTH == 10, "the message quotes the limit");
  if (depth == MAX_INCLUDE_DEPTH) perr(load, "include depth exceeded 10.\n");

  trim_left(&path);
  trim_right(path);
  if (heard) {
    tell_keyword_line(load, heard, kIncludeLine, line, "include", path);
  }
  // The included file counts its own lines; this one goes on from here.
  // Its open failure still shows this line's number: the line moves to the
  // included file only once it is open.
  int loaded = load_file(load, path, depth + 1, 0);
  if (loaded == kIncludesItself) perr(load, "include depth exceeded 10.\n");
  if (loaded != 0) {
    // What the run says is the message alone; --check and the server say
    // which path and why.
    Failure failure = {Failure::kLineError,
                       "problem while opening included file.\n",
                       load->gLinePath,
                       load->gLine,
                       0,
                       path,
                       nullptr,
                       load->open_refusal,
                       depth};
    fail(load, failure);
  }
  return 1;
}

static void store_body_line(Load* load, const char* line) {
  Task* task = load->gCurrentTask;
  if (task->line_count == MAX_TASK_LINES) {
    // Said once: the rest of the body is given up with this line.
    load->skipping_body = true;
    load->gCurrentTask = nullptr;
    perr(load, "too many lines in task.\n");
  }
  size_t size = strlen(line) + 1;
  char* copy = static_cast<char*>(malloc(size));
  if (!copy) run_err(load, "Could not allocate task line.\n");
  memcpy(copy, line, size);
  task->lines[task->line_count++] = copy;
}

// Tells what a line that is neither a task header nor an include statement
// turned out to be; line is as the pipeline left it.
static void tell_statement(Load* load, Heard* heard, const char* line,
                           int defined) {
  LoadedLine& told = heard->line;
  told.variable = defined;
  told.task = index_of(load, load->gCurrentTask);
  LineKind kind;
  if (load->gCurrentTask) {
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
  tell(load, heard, kind);
}

// The line pipeline from the body-end test on, for a line already cut at
// its comment. expand is false when the line holds no '$', and may_define
// false when it holds no '=' and expansion cannot bring one in; the
// expansion and the definition stage would then change nothing.
// lost_text is set when the line was longer than LINE_SIZE - 1 characters
// and its cut dropped more than blanks and a comment.
static void process_line(Load* load, char* line, bool expand, bool may_define,
                         bool lost_text, int depth, Heard* heard) {
  // An empty line keeps a body open, and so does a comment-only line, which
  // is empty by now. VT and FF do not indent.
  bool indented = line[0] == ' ' || line[0] == '\t';
  if (load->gCurrentTask && line[0] != '\0' && !indented) {
    if (heard) heard->line.ended_body = index_of(load, load->gCurrentTask);
    load->gCurrentTask = nullptr;
  }
  if (load->skipping_body) {
    // The body of a header that failed, or the rest of a body that is full:
    // said once, at the line that failed.
    if (indented) return;
    load->skipping_body = false;
  }
  char* pos = line;
  trim_left(&pos);

  if (heard) {
    heard->indent = static_cast<int>(pos - line);
    if (expand) expand_noting(load, pos, &heard->notes);
    strcpy(heard->text, pos);  // before a definition cuts it
  } else if (expand) {
    process_variable_substitution(load, pos);
  }
  // Most lines of a large file are prose: the first byte is enough to see
  // that they are neither a task header nor an include statement.
  if (*pos == 't') {
    if (char* name = parse_task(load, pos)) {
      if (heard) {
        tell_keyword_line(load, heard, kTaskHeader, pos, "task", name);
      }
      return;
    }
  }
  if (*pos != 'i' || !parse_include(load, pos, depth, heard)) {
    int defined = -1;
    if (load->gCurrentTask && (may_define || lost_text) &&
        classify_body_line(pos).blank_after) {
      // A command line keeps its '='. One that lost its end would run as
      // a different command.
      if (lost_text) perr(load, "line too long.\n");
    } else if (may_define && parse_variable_definition(load, pos)) {
      defined = load->gGlobalVarsCount - 1;
    }
    if (heard) tell_statement(load, heard, pos, defined);
  }
  // Tested after the include stage: an included file that ends inside a
  // body leaves that task current, and this line joins it.
  if (load->gCurrentTask) store_body_line(load, pos);
}

// Whether the listener hears of a line that changes nothing.
static inline bool hears(Listener* listener, const RawLine& line) {
  if (const unsigned char* first = listener->hears_first) {
    switch (first[static_cast<unsigned char>(*line.start)]) {
      case kNotHeard:
        return false;
      case kUnlessComment: {
        const char* at = line.start;
        // "# text", most comments, is told by its third byte.
        if (at[0] == '#' && at + 2 < line.brk && at[1] == ' ' &&
            at[2] != ' ' && at[2] != '\t') {
          if (at[2] != listener->comment_mark) return false;
          break;
        }
        while (at < line.brk && (*at == ' ' || *at == '\t')) at++;
        if (at < line.brk && *at == '#') {
          at++;
          while (at < line.brk && (*at == ' ' || *at == '\t')) at++;
          if (at == line.brk || *at != listener->comment_mark) return false;
        }
        break;
      }
      default:
        break;
    }
  }
  return !listener->hears || listener->hears(listener, line.start, line.brk);
}

// Runs each line of the text through the pipeline. A line is a copy in the
// line buffer only when it may be expanded; every other line is terminated
// and worked on in the piece itself, which nothing reads after the line is
// done.
static void process_lines(Load* load, Splitter* lines, int depth) {
  Listener* listener = load->listener;
  char copy[2 * LINE_SIZE];  // room for an expansion from inside a full line
  RawLine line;
  while (next_line(lines, &line)) {
    load->gLine++;  // every line counts: empty, comment-only and cut ones too
    // A listener may hear of lines that change nothing too.
    if (!load->gCurrentTask && means_nothing(lines, line) &&
        (!listener || !hears(listener, line))) {
      continue;
    }
    Cut cut = cut_line(lines, line);
    Heard* heard = listener ? hear_line(load, line, cut, depth) : nullptr;
    if (cut.end == line.start) {
      // Empty, or a comment alone: no stage but the body capture has
      // anything to do, and it keeps a body open as an empty line.
      if (load->gCurrentTask) store_body_line(load, "");
      if (heard) tell_statement(load, heard, "", -1);
    } else if (holds_dollar(lines, line.start, cut.end)) {
      memcpy(copy, line.start, cut.end - line.start);
      copy[cut.end - line.start] = '\0';
      process_line(load, copy, true, true, cut.lost_text, depth, heard);
    } else {
      // Over the '#', the line break, the first byte past a cut or the
      // byte past the data: no byte of a later line.
      *cut.end = '\0';
      process_line(load, line.start, false,
                   holds_equals(lines, line.start, cut.end), cut.lost_text,
                   depth, heard);
    }
  }
}

// After a line error that the load goes past: whatever the line had opened
// is closed, the place is the line's own again, and the listener hears of
// the error.
static void recover_line(Load* load, TextFile* open, int depth) {
  close_texts_until(load, open);
  if (load->depth != depth) {
    load->gLinePath = load->files[depth].path;
    load->gLine = load->files[depth].line;
    load->depth = depth;
  }
  load->error_count++;
  Listener* listener = load->listener;
  if (listener && listener->line_failed) {
    listener->line_failed(listener, load->caught);
  }
}

// The lines of a load that keeps going: each line that fails is given up,
// and the next one is read. The state that outlives a failure is the
// load's and the splitter's, never a local of this frame.
static void process_lines_past_errors(Load* load, Splitter* lines, int depth) {
  for (;;) {
    Protection protection;
    protection.previous = load->protection;
    protection.per_line = true;
    TextFile* const open = load->open_texts;
    load->protection = &protection;
    if (setjmp(protection.jump) == 0) {
      process_lines(load, lines, depth);
      load->protection = protection.previous;
      return;
    }
    load->protection = protection.previous;
    recover_line(load, open, depth);
  }
}

// Returns whether the last line ended in a line break.
static bool process_text(Load* load, TextFile* file, int depth) {
  Splitter lines;
  start_splitting(&lines, file);
  if (load->keep_going) {
    process_lines_past_errors(load, &lines, depth);
  } else {
    process_lines(load, &lines, depth);
  }
  return lines.after_break;
}

// The file of path, as the load's resolver has it; nullptr when it cannot
// be had, with load->open_refusal saying why and *error the system's
// reason (0 for a refusal).
static TextFile* open_resolved(Load* load, const char* path, int depth,
                               const char** key, int* error) {
  Resolved resolved = {Resolved::kReadPath, path, nullptr, 0, nullptr, nullptr};
  if (load->resolver) {
    const char* including = depth > 0 ? load->files[depth - 1].key : nullptr;
    resolved = load->resolver->resolve(load->resolver, path, including);
  }
  *key = resolved.key ? resolved.key : path;
  *error = 0;
  TextFile* file = nullptr;
  switch (resolved.how) {
    case Resolved::kReadPath:
      file = open_text(load, resolved.path, kLineCarry);
      if (!file) {
        *error = errno;
        load->open_refusal = strerror(*error);
      }
      break;
    case Resolved::kText:
      file = open_text_bytes(load, path, resolved.text, resolved.length,
                             kLineCarry);
      break;
    case Resolved::kRefused:
      load->open_refusal = resolved.reason;
      break;
  }
  return file;
}

// depth: 0 for the file named on the command line, one more for each
// include statement it is reached through.
static int load_file(Load* load, const char* path, int depth,
                     int report_open_failure) {
  const char* including_path = load->gLinePath;
  int64_t including_line = load->gLine;
  // A failure to open the main file, or to find memory for it, is the
  // file's own, at no line; an included file's is its include statement's.
  if (depth == 0) {
    load->gLinePath = path;
    load->gLine = 0;
    if (load->listener && !load->heard) {
      load->heard = static_cast<Heard*>(malloc(sizeof(Heard)));
      if (!load->heard) run_err(load, "Could not allocate input file data.\n");
    }
  } else {
    load->files[depth - 1].line = including_line;
  }
  const char* key;
  int error;
  TextFile* file = open_resolved(load, path, depth, &key, &error);
  if (!file) {
    load->gLinePath = including_path;
    load->gLine = including_line;
    if (report_open_failure) {
      Failure failure = {Failure::kCannotOpen,
                         nullptr,
                         path,
                         0,
                         error,
                         nullptr,
                         nullptr,
                         nullptr,
                         depth};
      if (!error) failure.reason = load->open_refusal;
      fail(load, failure);
    }
    return -1;
  }
  // A file that includes itself, at any remove, ends a run when the
  // includes are 10 deep, at the same line of the same file. A load that
  // goes past each error would load it again from every one of its include
  // lines at every depth, a number of times that grows with the power of
  // ten: it says the run's error at once instead.
  if (load->keep_going) {
    for (int at = 0; at < depth; at++) {
      if (strcmp(load->files[at].key, key) == 0) {
        close_text(file);
        load->gLinePath = including_path;
        load->gLine = including_line;
        return kIncludesItself;
      }
    }
  }
  load->gLinePath = path;
  load->gLine = 0;
  load->depth = depth;
  load->files[depth] = {path, key, 0, -1};
  // Every file starts outside a task body; a body it leaves open goes on in
  // the file that included it.
  load->gCurrentTask = nullptr;
  load->skipping_body = false;
  Listener* listener = load->listener;
  LoadedFile told = {};
  told.path = path;
  told.key = key;
  told.depth = depth;
  told.including_path = depth ? including_path : nullptr;
  told.including_line = depth ? including_line : 0;
  told.task = -1;
  if (listener) listener->file_started(listener, told);
  bool after_break = process_text(load, file, depth);
  load->skipping_body = false;
  if (listener) {
    told.task = index_of(load, load->gCurrentTask);
    told.lines = load->gLine;
    char stop;
    if (text_stopped_early(file, &stop, &told.stop_in_utf16)) {
      told.stopped_early = true;
      told.stop = stop;
      // On the last line, or on the one after it when that ended in a break.
      told.stop_line = load->gLine + (after_break ? 1 : 0);
    }
    listener->file_ended(listener, told);
  }
  // Every name, value and body line that outlives the load is a copy.
  close_text(file);
  load->gLinePath = including_path;
  if (depth > 0) {
    load->gLine = including_line;
    load->depth = depth - 1;
  }
  return 0;
}

int process_file(Load* load, const char* path, int report_open_failure) {
  return load_file(load, path, 0, report_open_failure);
}

void release_task_lines(Load* load) {
  close_texts_until(load, nullptr);
  for (int i = 0; i < load->gTasksCount; i++) {
    Task& task = load->gTasks[i];
    for (int k = 0; k < task.line_count; k++) {
      free(task.lines[k]);
      task.lines[k] = nullptr;
    }
    task.path = nullptr;  // freed below
  }
  free(load->heard);
  load->heard = nullptr;
  for (int i = 0; i < load->task_path_count; i++) {
    free(load->task_paths[i]);
    load->task_paths[i] = nullptr;
  }
  load->task_path_count = 0;
}

static char* copy_or_null(const char* text) {
  if (!text) return nullptr;
  size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(size));
  if (copy) memcpy(copy, text, size);
  return copy;
}

Failure failure_of(const LoadFailure& failure) {
  return {static_cast<Failure::Kind>(failure.kind),
          failure.message,
          failure.path,
          failure.line,
          failure.error,
          failure.detail,
          failure.text,
          failure.reason,
          failure.depth};
}

void free_load_failure(LoadFailure* failure) {
  free(failure->path);
  free(failure->detail);
  free(failure->text);
  free(failure->reason);
  failure->path = failure->detail = failure->text = failure->reason = nullptr;
}

bool run_protected(Load* load, void (*work)(Load* load, void* data), void* data,
                   LoadFailure* failure) {
  *failure = {};
  Protection protection;
  protection.previous = load->protection;
  protection.per_line = false;
  load->protection = &protection;
  if (setjmp(protection.jump) == 0) {
    work(load, data);
    load->protection = protection.previous;
    return true;
  }
  load->protection = protection.previous;
  // What the failure said, copied out of the load before it lets go of
  // the files it was reading.
  const Failure& caught = load->caught;
  failure->kind = caught.kind;
  failure->message = caught.message;
  failure->line = caught.line;
  failure->error = caught.error;
  failure->depth = caught.depth;
  failure->path = copy_or_null(caught.path);
  failure->detail = copy_or_null(caught.detail);
  failure->text = copy_or_null(caught.text);
  failure->reason = copy_or_null(caught.reason);
  close_texts_until(load, nullptr);
  load->gCurrentTask = nullptr;
  load->gLinePath = nullptr;
  load->depth = 0;
  return false;
}

static void load_main_file(Load* load, void* path) {
  process_file(load, static_cast<const char*>(path), 1);
}

bool load_protected(Load* load, const char* path, LoadFailure* failure) {
  return run_protected(load, load_main_file, const_cast<char*>(path), failure);
}
