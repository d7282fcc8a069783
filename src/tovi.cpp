// tovi: runs one task of a task file.
#include <cstring>

#include "check.h"
#include "format.h"
#include "listing.h"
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
static Listing* gListing;

static void release_tables() {
  release_task_lines(&gLoad);
  end_check(gCheck);
  gCheck = nullptr;
  end_listing(gListing);
  gListing = nullptr;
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
      "  tovi InputFile TASK... NAME=VALUE...\n"
      "                          runs each TASK in turn; NAME=VALUE defines\n"
      "                          NAME before InputFile is read, so that it\n"
      "                          wins over the file's own (make CC=clang)\n"
      "  tovi --dry-run InputFile TASK... [NAME=VALUE...]\n"
      "                          prints what the run would print, each\n"
      "                          command echoed but none run (make -n)\n"
      "  tovi --list [--json] InputFile [NAME=VALUE...]\n"
      "                          lists the tasks with their descriptions\n"
      "                          (the comment above each header); --json:\n"
      "                          the tasks, variables and includes as JSON\n"
      "  tovi --check InputFile [NAME=VALUE...]\n"
      "                          names each line that does not do what it\n"
      "                          looks like; runs nothing\n"
      "  tovi --fmt [--check] InputFile... | -\n"
      "                          rewrites each file in its layout, proven to\n"
      "                          load as before; --check prints the diff and\n"
      "                          changes nothing; - reads standard input\n"
      "  tovi --version          prints the version\n"
      "Options go before InputFile, in any order; --fmt comes first.\n"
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
      "error; --fmt: 0 in the layout, 1 not (or not proven), 255 (-1) an\n"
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

// The command line, read before any file is opened.
struct Arguments {
  bool dry_run, list, json, check;
  const char* file;
  // The words after the file: for a run the task first, whatever it holds,
  // then more tasks and definitions.
  char** words;
  int word_count;
};

// The message, then word, then the usage text.
[[noreturn]] static void usage_error(const char* message, const char* word) {
  out("%s%s\n", message, word);
  usage(gProgName);
  terminate(-1);
}

// The options, in any order, up to the file: the first word that is none
// of them (./--help, --helpx, -n) is the file, as it always was.
static Arguments read_arguments(int argc, char** argv) {
  Arguments arguments = {};
  int at = 1;
  for (; at < argc; at++) {
    const char* word = argv[at];
    if (strcmp(word, "--dry-run") == 0) {
      arguments.dry_run = true;
    } else if (strcmp(word, "--list") == 0) {
      arguments.list = true;
    } else if (strcmp(word, "--json") == 0) {
      arguments.json = true;
    } else if (strcmp(word, "--check") == 0) {
      arguments.check = true;
    } else if (strcmp(word, "--fmt") == 0) {
      // Its own options follow it: "--check --fmt" would read as a check.
      usage_error("error: --fmt comes first: tovi --fmt [--check] FILE...",
                  "");
    } else {
      break;
    }
  }
  if (at == argc) no_input_file();
  if (arguments.dry_run + arguments.list + arguments.check > 1) {
    usage_error("error: --check, --dry-run and --list don't go together", "");
  }
  if (arguments.json && !arguments.list) {
    usage_error("error: --json goes with --list", "");
  }
  arguments.file = argv[at];
  arguments.words = argv + at + 1;
  arguments.word_count = argc - at - 1;
  return arguments;
}

// The words after the file, before the file is read: each that holds a '='
// is a definition, NAME=VALUE, made now, so that, as the first definition
// of a name wins, it wins over the file's. An option there would be
// ignored, and a run does what it was meant not to (--dry-run after the
// task): it is an error instead. Every other word is a task to run; a
// listing and a check run none.
static void read_words(const Arguments& arguments) {
  bool runs = !arguments.list && !arguments.check;
  // The first word of a run is its task, whatever it holds.
  for (int i = runs ? 1 : 0; i < arguments.word_count; i++) {
    const char* word = arguments.words[i];
    if (strchr(word, '=')) {
      if (!define_argument(&gLoad, word)) {
        usage_error("error: bad definition on the command line: ", word);
      }
    } else if (word[0] == '-') {
      usage_error("error: options go before the task file: ", word);
    } else if (!runs) {
      usage_error(arguments.list ? "error: --list takes no task: "
                                 : "error: --check takes no task: ",
                  word);
    }
  }
}

// tovi --list FILE: loads FILE as a run does and lists its tasks, or with
// --json describes the whole load; a load error is said as in a run, and
// no listing follows.
static int list_file(const char* path, bool json) {
  gListing = start_listing(&gLoad);
  if (!gListing) run_err(&gLoad, "Could not allocate the listing.\n");
  gLoad.listener = listing_listener(gListing);
  if (process_file(&gLoad, path, 1) != 0) return -1;
  if (json) {
    print_listing_json(gListing, path);
  } else {
    print_listing(gListing);
  }
  return 0;
}

// Runs each task named, in turn, as call lines would; a name that no task
// bears is said before anything runs.
static int run_tasks(const Arguments& arguments, RunMode mode) {
  for (int pass = 0; pass < 2; pass++) {
    for (int i = 0; i < arguments.word_count; i++) {
      const char* name = arguments.words[i];
      if (i > 0 && strchr(name, '=')) continue;
      if (pass == 1) {
        run_task(&gLoad, name, mode);
      } else if (is_task(&gLoad, name) < 0) {
        // A failure (-1): a script calling `tovi build.tovi tset` must see
        // the typo.
        out("error: task %s isn't defined.\n", name);
        return -1;
      }
    }
  }
  return 0;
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
  // Only an exact first argument is --help or --version. Every option
  // starts with "--", which spares a plain run the comparisons.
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
  Arguments arguments = {};
  if (option && strcmp(argv[1], "--fmt") == 0) {
    terminate(format_command(argc, argv, 2));
  }
  if (option) {
    arguments = read_arguments(argc, argv);
  } else {
    arguments.file = argv[1];
    arguments.words = argv + 2;
    arguments.word_count = argc - 2;
  }
  read_words(arguments);
  if (arguments.check) terminate(check_file(arguments.file));
  if (arguments.list) terminate(list_file(arguments.file, arguments.json));
  if (process_file(&gLoad, arguments.file, 1) != 0) terminate(-1);
  if (arguments.word_count > 0) {
    terminate(run_tasks(arguments, arguments.dry_run ? kDryRun : kRunCommands));
  }
  out("error: no task provided.\n");
  usage(gProgName);
  print_task_listing();
  terminate(-1);
}
