// runner.cpp: runs a task's body lines: print, call, cmd and exit.
#include "runner.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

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
static RunMode gMode;

void clear_call_stack() { gDepth = 0; }

static void run_print(char* text) { out("%s\n", text); }

// Pushes the called task; run_task's loop runs it before the caller's next
// line.
static void run_call(Load* load, const char* name) {
  int task = is_task(load, name);
  if (task < 0) {
    out("error: task %s isn't defined.\n", name);
    // The task goes on, but a run with a step missing has not succeeded.
    gRunFailed = true;
    return;
  }
  static_assert(MAX_CALL_DEPTH == 10000, "the message quotes the limit");
  if (gDepth == MAX_CALL_DEPTH) run_err(load, "call depth exceeded 10000.\n");
  gFrames[gDepth++] = {task, 0};
}

// Expands the command text of the body line in *slot once more, as it
// runs: a reference that the load's expansion brought in by inserting a
// value. The expanded line replaces the stored one, so that a later run of
// the line starts from it. Returns the command text.
static char* expand_command(Load* load, char** slot, char* command) {
  if (!find_reference(command)) return command;
  char expanded[LINE_SIZE];  // a stored line is never longer than a line
  strcpy(expanded, command);
  process_variable_substitution(load, expanded);
  size_t keyword = static_cast<size_t>(command - *slot);
  size_t length = strlen(expanded);
  char* line = static_cast<char*>(malloc(keyword + length + 1));
  if (!line) run_err(load, "Could not allocate task line.\n");
  memcpy(line, *slot, keyword);
  memcpy(line + keyword, expanded, length + 1);
  free(*slot);
  *slot = line;
  return line + keyword;
}

static const char kCommandFailed[] = "command failed\n";

// The run goes on after a command only when it ended with status 0 and
// nothing was meant to stop the run meanwhile.
static void judge_command(Load* load, const CommandEnd& end) {
  if (end.how == CommandEnd::kNotStarted) {
    run_err(load, "run_command: CreateProcess() failed\n");
  }
  bool succeeded = end.how == CommandEnd::kExited && end.status == 0;
  if (end.run_signal) {
    // The command has had the signal too; its end is reported as any
    // other, and then the run ends by the signal.
    if (!succeeded) say_run_error(kCommandFailed);
    terminate_by_signal(end.run_signal);
  }
  if (!succeeded) run_err(load, kCommandFailed);
}

// Takes the body line's slot: the expansion may replace the line.
static void run_cmd(Load* load, char** slot, size_t operand) {
  char* command = expand_command(load, slot, *slot + operand);
  out("[CMD] %s\n", command);
  if (gMode == kDryRun) return;
  flush_out();  // the echo comes before whatever the command writes
  judge_command(load, run_command(command));
}

[[noreturn]] static void run_exit(const Load* load, char* text) {
  trim_right(text);
  int code = read_exit_code(text).code;
  out("tovi exited at line %" PRId64 " with error code %d\n", load->gLine,
      code);
  terminate(code);
}

int run_task(Load* load, const char* name, RunMode mode) {
  gMode = mode;
  // A run's failures are its own, at its body lines: no file is being read.
  load->gLinePath = nullptr;
  int task = is_task(load, name);
  if (task < 0) {
    out("error: task %s isn't defined.\n", name);
    return -1;
  }
  int base = gDepth;
  gFrames[gDepth++] = {task, 0};
  while (gDepth > base) {
    Frame* frame = &gFrames[gDepth - 1];
    Task* running = &load->gTasks[frame->task];
    if (frame->next_line == running->line_count) {
      gDepth--;  // back in the caller, which goes on with its next line
      continue;
    }
    int k = frame->next_line++;
    // Empty and unrecognised lines count too: messages use file numbering.
    load->gLine = running->first_line + k;
    char** slot = &running->lines[k];
    BodyLine body = classify_body_line(*slot);
    switch (body.command) {
      case kPrint:
        run_print(*slot + body.operand);
        break;
      case kCall:
        run_call(load, *slot + body.operand);
        break;
      case kCmd:
        run_cmd(load, slot, body.operand);
        break;
      case kExit:
        run_exit(load, *slot + body.operand);
      case kCommandCount:
        break;  // not a command: passed over
    }
  }
  return 0;
}
