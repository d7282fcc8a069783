// runner.cpp: runs a task's body lines: print, call, cmd and exit.
#include "runner.h"

#include <cinttypes>
#include <climits>

#include "loader.h"
#include "platform.h"
#include "report.h"
#include "text.h"
#include "variables.h"

// The tasks being run, outermost first. The runner keeps its own stack
// rather than recursing, so that deep call chains do not depend on the
// platform's stack size (Windows gives a program 1 MB).
struct Frame {
  int task;
  int next_line;
};
static Frame gFrames[MAX_CALL_DEPTH];
static int gDepth;

void clear_call_stack() { gDepth = 0; }

int run_task(const char* name) {
  int task = is_task(name);
  if (task < 0) {
    out("error: task %s isn't defined.\n", name);
    return -1;
  }
  int base = gDepth;
  gFrames[gDepth++] = {task, 0};
  while (gDepth > base) {
    Frame* frame = &gFrames[gDepth - 1];
    const Task* running = &gTasks[frame->task];
    if (frame->next_line == running->line_count) {
      gDepth--;  // back in the caller, which goes on with its next line
      continue;
    }
    int k = frame->next_line++;
    // Empty and unrecognised lines count too: messages use file numbering.
    gLine = running->first_line + k;
    char* line = running->lines[k].get();
    if (parse_print(line)) continue;
    if (parse_call(line)) continue;
    if (parse_cmd(line)) continue;
    parse_exit(line);
  }
  return 0;
}

int parse_print(char* line) {
  char* text = start_with_word(line, "print");
  if (!text) return 0;
  trim_left(&text);
  out("%s\n", text);
  return 1;
}

// Pushes the called task; run_task's loop runs it before the caller's next
// line.
int parse_call(char* line) {
  char* name = start_with_word(line, "call");
  if (!name) return 0;
  trim_left(&name);
  int task = is_task(name);
  if (task < 0) {
    out("error: task %s isn't defined.\n", name);
    // The task goes on, but a run with a step missing has not succeeded.
    gRunFailed = true;
    return 1;
  }
  if (gDepth == MAX_CALL_DEPTH) run_err("call depth exceeded 10000.\n");
  gFrames[gDepth++] = {task, 0};
  return 1;
}

int parse_cmd(char* line) {
  char* command = start_with_word(line, "cmd");
  if (!command) return 0;
  trim_left(&command);
  // The loader gave this line room to grow by a whole line.
  process_variable_substitution(command);
  out("[CMD] %s\n", command);
  flush_out();  // the echo comes before whatever the command writes
  if (run_command(command) != 0) run_err("command failed\n");
  return 1;
}

// As atoi reads a number, but a number beyond the int range stays at its
// end rather than wrapping.
static int parse_code(const char* text) {
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; text++) {
    value = value * 10 + (*text - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

int parse_exit(char* line) {
  char* text = start_with_word(line, "exit");
  if (!text) return 0;
  trim_left(&text);
  trim_right(text);
  int code = parse_code(text);
  out("tovi exited at line %" PRId64 " with error code %d\n", gLine, code);
  terminate(code);
}
