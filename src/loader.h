// loader.h: task files into the task table: lines, the line pipeline, task
// headers, body lines and the include statement.
// Owns gTasks, gTasksCount, gCurrentTask and gInsideTask; the runner reads
// the table and may replace a body line with a copy of its own.
#pragma once

#include <cstdint>

constexpr int MAX_TASKS = 64;
constexpr int MAX_TASK_LINES = 64;
constexpr int TASK_NAME_SIZE = 32;  // 31 characters and the terminator
constexpr int MAX_INCLUDE_DEPTH = 10;

struct Task {
  char name[TASK_NAME_SIZE];
  // Copies from malloc, owned by the table: release_task_lines frees them.
  char* lines[MAX_TASK_LINES];
  int line_count;
  int64_t first_line;
};

extern Task gTasks[MAX_TASKS];
extern int gTasksCount;
extern Task* gCurrentTask;
extern int gInsideTask;

// Loads one task file into the tables. Returns 0, or -1 when the file
// cannot be opened (then, with report_open_failure set, it says so and
// prints the usage text). Every other failure ends the run.
int process_file(const char* path, int report_open_failure);

// Frees every body-line copy. Safe to call twice.
void release_task_lines();

// The index of the first task named name (exactly), or -1.
int is_task(const char* name);
