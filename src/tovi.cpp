// tovi: runs one task of a task file.
#include "tovi.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "loader.h"
#include "runner.h"

const char* gProgName;

#ifdef TOVI_FUZZING
// The fuzz target (fuzz/) runs many task files in one process: a run that
// ends returns to its loop instead of ending the process.
[[noreturn]] void fuzz_end_run(int status);
#endif

void usage(const char* prog_name) {
  printf("usage: %s InputFile <Task>\n", prog_name);
  printf("tovi v1.2\n");
}

void perr(const char* message) {
  printf("error: line %d: ", gLine);
  printf("%s", message);
  terminate(-1);
}

void run_err(const char* message) {
  printf("Runtime Error: ");
  printf("%s", message);
  terminate(-1);
}

void terminate(int status) {
  release_file_texts();
  release_task_lines();
  // Neither way out below runs the runtime's exit-time flush, and output
  // going to a pipe or a file is still in the buffer.
  fflush(stdout);
#if defined(TOVI_FUZZING)
  fuzz_end_run(status);
#elif defined(_WIN32)
  ExitProcess(static_cast<UINT>(status));
#else
  _exit(status);  // the system keeps the low 8 bits: -1 is 255
#endif
}

static void print_task_listing() {
  printf("Tasks:\n");
  for (int i = 0; i < gTasksCount; i++) printf("  - %s\n", gTasks[i].name);
}

int main(int argc, char** argv) {
  // A program can be started with an empty argument vector; usage still
  // needs a name to print.
  gProgName = argc > 0 && argv[0] ? argv[0] : "tovi";
  if (argc <= 1) {
    printf("error: No input file provided.\n");
    usage(gProgName);
    return -1;
  }
  if (process_file(argv[1], 1) != 0) return -1;
  release_file_texts();

  if (argc >= 3) {
    // A task that no task bears is a failure: a script calling
    // `tovi build.txt tset` must see the typo.
    int result = run_task(argv[2]);
    release_task_lines();
    return result == -1 ? -1 : 0;
  }
  printf("error: no task provided.\n");
  usage(gProgName);
  print_task_listing();
  release_task_lines();
  return -1;
}
