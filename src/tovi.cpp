// tovi: runs one task of a task file.
#include <cstring>

#include "check.h"
#include "loader.h"
#include "platform.h"
#include "reader.h"
#include "report.h"
#include "runner.h"
#include "variables.h"

// The run's one load: its tables last until the process ends. (The fuzz
// target, which runs main again and again, empties it between runs.)
Load gLoad;
static Check* gCheck;

static void release_tables() {
  release_task_lines(&gLoad);
  end_check(gCheck);
  gCheck = nullptr;
}

static void print_task_listing() {
  out("Tasks:\n");
  for (int i = 0; i < gLoad.gTasksCount; i++) {
    out("  - %s\n", gLoad.gTasks[i].name);
  }
}

static void print_help() {
  usage(gProgName);
  out("\n"
      "Runs TASK of the task file InputFile; with no TASK, lists its tasks.\n"
      "  tovi InputFile TASK NAME=VALUE...\n"
      "                          defines NAME before InputFile is read, so\n"
      "                          that it wins over the file's own (as in\n"
      "                          make CC=clang)\n"
      "  tovi --dry-run InputFile TASK [NAME=VALUE...]\n"
      "                          prints what the run would print, each\n"
      "                          command echoed but none run (make -n)\n"
      "  tovi --check InputFile  names each line that does not do what it\n"
      "                          looks like; runs nothing\n"
      "  tovi --version          prints the version\n"
      "\n"
      "  task NAME        starts a task; its indented lines are its body:\n"
      "    print TEXT     writes TEXT\n"
      "    call TASK      runs another task, then goes on\n"
      "    cmd COMMAND    runs COMMAND through the system's shell; a\n"
      "                   non-zero status stops the run\n"
      "    exit CODE      ends the run with status CODE\n"
      "  NAME = VALUE     defines a variable; $(NAME) on a later line is\n"
      "                   replaced by its value (the first definition wins)\n"
      "  include PATH     loads another task file at that point\n"
      "  # comment        to the end of the line, inside quotes too; \\# is\n"
      "                   no comment and keeps its backslash\n"
      "\n"
      "Exit status: 0 when the task ran to its end, the code of an exit line,\n"
      "else 255 (-1 on Windows); --check: 0 clean, 1 warnings, 255 (-1) an\n"
      "error. See %s.\n",
      manual_reference());
}

// tovi --check FILE: loads FILE as a run would, runs nothing, and reports
// what it found, going on past each line that fails. 0 for a clean file, 1
// for warnings only, -1 for an error.
static int check_file(const char* path) {
  gCheck = start_check(&gLoad);
  if (!gCheck) run_err(&gLoad, "Could not allocate a warning.\n");
  gLoad.listener = check_listener(gCheck);
  gLoad.failure_handler = say_check_failure;
  gLoad.keep_going = true;
  if (process_file(&gLoad, path, 1) != 0) return -1;
  finish_check(gCheck);
  int said = print_check_report(gCheck);
  return gLoad.error_count > 0 ? -1 : said > 0 ? 1 : 0;
}

[[noreturn]] static void no_input_file() {
  out("error: No input file provided.\n");
  usage(gProgName);
  terminate(-1);
}

// The arguments after the task: each that holds a '=' is a definition,
// NAME=VALUE, made before the file is read, so that, as the first
// definition of a name wins, it wins over the file's. The others are
// ignored, as they always were.
static void define_arguments(int count, char** arguments) {
  for (int i = 0; i < count; i++) {
    if (strchr(arguments[i], '=') && !define_argument(&gLoad, arguments[i])) {
      out("error: bad definition on the command line: %s\n", arguments[i]);
      usage(gProgName);
      terminate(-1);
    }
  }
}

// Every way out goes through terminate, which checks that the output was
// written and releases the tables.
int main(int argc, char** argv) {
  // A program can be started with an empty argument vector; usage still
  // needs a name to print.
  gProgName = argc > 0 && argv[0] ? argv[0] : "tovi";
  start_platform();
  set_cleanup(release_tables);
  if (argc <= 1) no_input_file();
  // Only an exact first argument is an option: ./--help is a file. Every
  // option starts with "--", which spares a plain run the comparisons.
  bool option = argv[1][0] == '-' && argv[1][1] == '-';
  if (option && strcmp(argv[1], "--version") == 0) {
    out("tovi v%s\n", TOVI_VERSION);
    terminate(0);
  }
  if ((option && strcmp(argv[1], "--help") == 0) ||
      is_native_help_flag(argv[1])) {
    print_help();
    terminate(0);
  }
  if (option && strcmp(argv[1], "--check") == 0) {
    if (argc <= 2) no_input_file();
    terminate(check_file(argv[2]));
  }
  RunMode mode = kRunCommands;
  if (option && strcmp(argv[1], "--dry-run") == 0) {
    // The rest reads as the command line of the run it shows.
    mode = kDryRun;
    argc--;
    argv++;
    if (argc <= 1) no_input_file();
  }
  if (argc >= 4) define_arguments(argc - 3, argv + 3);
  if (process_file(&gLoad, argv[1], 1) != 0) terminate(-1);

  if (argc >= 3) {
    // A task that no task bears is a failure (-1): a script calling
    // `tovi build.tovi tset` must see the typo.
    terminate(run_task(&gLoad, argv[2], mode));
  }
  out("error: no task provided.\n");
  usage(gProgName);
  print_task_listing();
  terminate(-1);
}
