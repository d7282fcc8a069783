// load.h: everything one load of a task file holds, in one value that its
// caller owns: the task and variable tables, the task being collected, the
// place being read, the files open, the listener, the resolver and what is
// done with a failure. A run keeps one for the whole process; an editor's
// server makes one per analysis, and a failed analysis leaves nothing behind
// for the next. The runner reads the same value.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "text.h"

constexpr int MAX_TASKS = 64;
constexpr int MAX_TASK_LINES = 64;
constexpr int TASK_NAME_SIZE = 32;  // 31 characters and the terminator
constexpr int MAX_INCLUDE_DEPTH = 10;

struct Task {
  char name[TASK_NAME_SIZE];
  // Copies from malloc, owned by the table: release_task_lines frees them.
  char* lines[MAX_TASK_LINES];
  int line_count;
  int64_t first_line;  // the header's line + 1, in the header's file
  // The file the header stands in, as its path was given: a copy that the
  // load owns (see Load::task_paths), so that it outlives the include line
  // it may come from. A listing, a JSON dump or an editor names the task's
  // place with it and first_line - 1.
  const char* path;
};

constexpr int MAX_VARIABLES = 200;
constexpr int VAR_NAME_SIZE = 128;   // 127 characters and the terminator
constexpr int VAR_VALUE_SIZE = 256;  // 255 characters and the terminator

struct Variable {
  char name[VAR_NAME_SIZE];
  char value[VAR_VALUE_SIZE];
};

// Where each name's first definition is, by a hash of the name: open
// addressing with linear probing; a slot holds an entry's index plus one, 0
// when free.
constexpr int kVariableSlots = 512;

// A failure that ends a load or a run, where it was found.
struct Failure {
  enum Kind {
    kLineError,     // message, at line of path
    kRuntimeError,  // message
    kCannotOpen,    // the file named on the command line; error is an errno
    kCannotRead,    // a task file being read; error is an errno
  } kind;
  const char* message;  // with its "\n"; nullptr for kCannotOpen/kCannotRead
  const char* path;     // the file; nullptr while a task runs
  int64_t line;         // 0 when the failure is no line's
  int error;
  // What a line error is about, which a run does not say and --check does:
  // the name of an undefined variable, and the line it stands in; or the
  // path of an include that could not be opened, and why (reason).
  const char* detail;
  const char* text;
  const char* reason;
  int depth;  // the include depth of the file it was met in
};

struct Load;
struct Listener;
struct Resolver;
struct TextFile;
struct Heard;

// What is done with a failure that no protection catches: it never
// returns. nullptr in a Load: the run's own report, then terminate(-1).
using FailureHandler = void (*)(Load* load, const Failure& failure);

// A place a failure goes back to instead of ending the process, as
// setjmp left it. Protections nest through previous, and each way out of
// one puts the one it replaced back.
struct Protection {
  jmp_buf jump;
  Protection* previous;
  // Whether a line error stops here (the load goes on with the next line)
  // or passes on to the protection of the whole load.
  bool per_line;
};

struct Load {
  // The task table, and the task whose body is being collected (nullptr
  // outside a body).
  Task gTasks[MAX_TASKS];
  int gTasksCount;
  Task* gCurrentTask;

  // The variable table, filled in the order definitions are met, and its
  // index of first definitions.
  Variable gGlobalVariables[MAX_VARIABLES];
  int gGlobalVarsCount;
  uint16_t variable_slots[kVariableSlots];

  // The line being loaded (counted within its own file) or the body line
  // being run; 64 bits, since a file may hold more than 2^31 lines. The
  // file whose lines gLine counts while a file is loaded, nullptr while a
  // task runs.
  int64_t gLine;
  const char* gLinePath;
  // The include depth of the file being read, and the files being read at
  // each depth: the path as given, the resolver's name for it, and the
  // line of its include statement being loaded, which gLine goes back to.
  int depth;
  struct {
    const char* path;
    const char* key;
    int64_t line;
    int task_path;  // its copy in task_paths, -1 until it has a task header
  } files[MAX_INCLUDE_DEPTH + 1];
  // The paths that tasks name (Task::path), copied once per file read at
  // the file's first task header: a plain run pays for one copy per file
  // that holds tasks, and no more copies than tasks can be made.
  char* task_paths[MAX_TASKS];
  int task_path_count;
  // Why the last file that could not be opened could not: the system's
  // reason or the resolver's refusal.
  const char* open_refusal;

  // The files being read, the one opened last first.
  TextFile* open_texts;

  // Told what the loader decided of each line; nullptr in a plain run,
  // which then pays nothing for it.
  Listener* listener;
  Heard* heard;  // the listener's view of the line being loaded
  // Asked for each file's text; nullptr: read it from the path as given.
  Resolver* resolver;

  FailureHandler failure_handler;
  Protection* protection;
  // A failure that a protection caught, copied out of the frames that went,
  // with room for its texts.
  Failure caught;
  char caught_path[4096];  // an include's path may be a line's copy
  char caught_detail[LINE_SIZE];
  char caught_text[2 * LINE_SIZE];
  char caught_reason[LINE_SIZE];
  // Whether a line error ends the load or only its line: --check and the
  // server go on past it, to every error and warning of the file.
  bool keep_going;
  int error_count;  // line errors gone past
  // A task header failed, or a task body is full: the body's (further)
  // lines are given up with it.
  bool skipping_body;
};

// Makes a load ready for its first file: everything empty, as a fresh
// process has it. A Load is large (the tables are fixed): keep it static or
// on the heap.
void start_load(Load* load);
