// loader.h: task files into the task table: the line pipeline, task
// headers, body lines and the include statement, and what it decided about
// each line, told to a listener.
// Owns gTasks, gTasksCount and gCurrentTask; the runner reads the table and
// may replace a body line with a copy of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "load.h"
#include "text.h"

// How the load has a file's text: the resolver's answer for each file it
// asks for, the main one and each include.
struct Resolved {
  enum How {
    kReadPath,  // read the file at path, as a run does
    kText,      // these bytes, which last until the load is over
    kRefused,   // not to be read: reason says why
  } how;
  const char* path;
  const char* text;
  size_t length;
  const char* reason;
  // How the resolver names the file, handed back in LoadedFile; it lasts
  // until the load is over. nullptr: path.
  const char* key;
};

// The caller's way of opening files: asked with the path as written and
// the file that includes it (its key; nullptr for the main file).
struct Resolver {
  Resolved (*resolve)(Resolver* self, const char* path, const char* including);
};

// Loads one task file into the load's tables. Returns 0, or -1 when the
// file cannot be opened (then, with report_open_failure set, that is a
// failure that ends the run, with the usage text). Every other failure goes
// to the load's failure handler, or, past a line error, on with the next
// line when the load keeps going.
int process_file(Load* load, const char* path, int report_open_failure);

// A load whose failure comes back to its caller instead of ending the
// process, as an editor's server needs: false when it failed, with
// *failure filled (its texts copies from malloc, the caller's to free, or
// nullptr) and every file and body line the load had released. The tables
// keep what was loaded before the failure.
struct LoadFailure {
  int kind;  // a Failure::Kind
  const char* message;
  int64_t line;
  int error;
  int depth;  // of the file it was met in
  // Copies from malloc of the failure's texts (see Failure), nullptr when
  // there was none or no memory: free_load_failure frees them.
  char* path;
  char* detail;
  char* text;
  char* reason;
};
void free_load_failure(LoadFailure* failure);
// The failure as the load had it, its texts those of failure.
Failure failure_of(const LoadFailure& failure);
bool load_protected(Load* load, const char* path, LoadFailure* failure);
// The same for any work on a load (a load and what its listener does
// after it): true when work returned.
bool run_protected(Load* load, void (*work)(Load* load, void* data), void* data,
                   LoadFailure* failure);

// Frees every body-line copy and closes every file still open. Safe to
// call twice.
void release_task_lines(Load* load);

// The index of the first task named name (exactly), or -1.
int is_task(const Load* load, const char* name);

// ---- What the loader tells its listener ----------------------------------

// What a line is, as the loader decided.
enum LineKind {
  kBlankLine,       // nothing after the comment cut but whitespace
  kTaskHeader,      // "task NAME"
  kIncludeLine,     // "include PATH"
  kDefinitionLine,  // NAME = VALUE outside a task body
  kBodyLine,        // stored in a task's body (a definition there too)
  kStrayLine,       // indented, but in no task body: stored nowhere
  kMarginLine,      // at the left margin, no statement: ignored
};

// A span of bytes in a line as read: columns from its first byte.
struct Span {
  int start, end;
};

struct LoadedLine {
  LineKind kind;
  const char* path;  // the file, as its path was given
  int64_t number;    // counted within the file
  int depth;         // 0 in the main file, 1 in a file it includes, ...
  // The line as read, from its first byte up to its line break (a line
  // read across pieces keeps only its first LINE_SIZE - 1 bytes); the
  // pipeline's part of it is [0, cut), and comment says whether the cut is
  // at a '#' that starts a comment.
  const char* read;
  int read_length;
  int cut;
  bool comment;
  bool indented;  // its first byte is a space or a TAB
  // The line after its indentation and expansion, before a definition cut
  // it: what the statement tests saw.
  const char* text;
  // What the task body stores for the line, or nullptr.
  const char* stored;
  // The task collecting body lines after the line: for a header, its new
  // task; for an include, before the file is loaded (LoadedFile says how it
  // left). -1: none.
  int task;
  int ended_body;  // the task whose body this line ended, or -1
  int variable;    // the variable it defined (gGlobalVariables), or -1
  BodyLine body;   // of stored, for a body line
  bool glued;      // a header's or an include's keyword glued to a word
  // In read: a header's name, an include's path, a definition's name, the
  // name a body line's call names; {0, 0} when there is none. A part that
  // expansion made is the span of the references that made it.
  Span name;
  // In read: every $(NAME) reference, in order.
  const Span* references;
  int reference_count;
};

// A file that starts or ends loading.
struct LoadedFile {
  const char* path;
  const char* key;  // the resolver's name for it (see Resolved)
  int depth;
  const char* including_path;  // the including file, nullptr for the main one
  int64_t including_line;      // its include statement
  // At the end: the task whose body the file left open, or -1; the lines
  // it counted; and whether its text ended early, at a NUL or Ctrl-Z that
  // more bytes than NUL padding follow (stop is that byte, stop_line its
  // line, stop_in_utf16 whether the bytes around it look like UTF-16
  // without a byte-order mark).
  int task;
  int64_t lines;
  bool stopped_early;
  char stop;
  int64_t stop_line;
  bool stop_in_utf16;
};

// Hears what the loader decided, once per line and once at the start and
// at the end of each file. Consumers embed it as their first member. No
// call may throw: the loader's frames are C's. A listener that cannot go on
// ends the load with run_err, from a frame of its own that holds no object
// with a destructor.
struct Listener {
  // Whether a line [start, end) is worth hearing of that stands outside a
  // task body, holds no '$' or '=' and starts with neither 't' nor 'i' (as
  // read, comment and all): such a line changes nothing, and most lines of
  // a large file are such prose and comments. nullptr: every line is.
  bool (*hears)(Listener* self, const char* start, const char* end);
  void (*file_started)(Listener* self, const LoadedFile& file);
  void (*line_loaded)(Listener* self, const LoadedLine& line);
  void (*file_ended)(Listener* self, const LoadedFile& file);
  // A line error that a load that keeps going went past: the line is told
  // no further, and the load goes on with the next one. nullptr: none is
  // heard of.
  void (*line_failed)(Listener* self, const Failure& failure);
  // The first bytes of the lines hears may want, as a table by byte value
  // of HearsFirst: a line that starts with another byte is not heard, and
  // hears is not asked (a call for each line of prose costs a large file
  // dearly). nullptr: hears is asked of every such line.
  const unsigned char* hears_first = nullptr;
  // For kUnlessComment: the first byte of a comment's text (after its '#'
  // and blanks) that makes the comment worth asking about.
  char comment_mark = '\0';
};

enum HearsFirst : unsigned char {
  kNotHeard,
  kAsk,
  // Blanks, then a comment: asked about only when the comment's text starts
  // with comment_mark; any other line is asked about.
  kUnlessComment,
};
