// loader.h: reading task files, the line pipeline, the task table and the
// include statement.
// Owns gTasks, gTasksCount, gCurrentTask, gInsideTask, the include line
// stack and the buffers of the files being read (gFileContent is the one
// being loaded).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

constexpr int MAX_TASKS = 64;
constexpr int MAX_TASK_LINES = 64;
constexpr int TASK_NAME_SIZE = 32;  // 31 characters and the terminator
constexpr int MAX_INCLUDE_DEPTH = 10;
// A file is read in pieces of at most this many bytes, one buffer per open
// file, so that memory does not grow with the file.
constexpr size_t kMaxPieceSize = 1024 * 1024;

// The initialisers make the empty table a constant: it needs no code at
// start-up.
struct Task {
  char name[TASK_NAME_SIZE] = {};
  std::unique_ptr<char[]> lines[MAX_TASK_LINES];
  int line_count = 0;
  int64_t first_line = 0;
};

extern Task (&gTasks)[MAX_TASKS];
extern int gTasksCount;
extern Task* gCurrentTask;
extern int gInsideTask;
extern int64_t gLineStack[MAX_INCLUDE_DEPTH];
extern int gLineStackIndex;
extern char* gFileContent;

// Loads one task file into the tables. Returns 0, or -1 when the file
// cannot be opened (then, with report_open_failure set, it says so and
// prints the usage text). Every other failure ends the run.
int process_file(const char* path, int report_open_failure);

// Closes the files still being loaded (all of them when a load is cut
// short) and frees their buffers; releases every body-line copy. Safe to
// call twice.
void release_file_texts();
void release_task_lines();

// Sets the bytes each read asks for (0: the default). Tests make it tiny so
// that lines, CR LF pairs and escapes fall across pieces.
void set_read_piece_size(size_t size);

int parse_task(char* line);
int parse_include(char* line);
int is_task(const char* name);
