// check.cpp: the warnings of tovi --check, one for each trap of the task
// file format that a line falls into, worked out from what the loader
// tells of each line.
#include "check.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "text.h"
#include "variables.h"

// Room for a phrase that quotes a line, perhaps more than once.
constexpr size_t kPhraseSize = 2 * LINE_SIZE;

// ---- The warnings kept ----------------------------------------------------

struct Kept {
  const char* path;
  int64_t line;
  char* message;
  enum State {
    kSaid,
    kTentative,  // taken back if the whole file shows it wrong
    kDropped,
    kAwaiting,  // its message comes once the whole file has loaded
  } state;
};
static Kept* gKept;
static size_t gKeptCount, gKeptRoom;

// Copies of the paths of the files loaded, which warnings point into.
static char** gPaths;
static size_t gPathCount, gPathRoom;

static const char kNoMemory[] = "Could not allocate a warning.\n";

static char* copy_of(const char* text) {
  size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(size));
  if (!copy) run_err(kNoMemory);
  memcpy(copy, text, size);
  return copy;
}

static size_t keep(const char* path, int64_t line, char* message,
                   Kept::State state) {
  if (!make_room(&gKept, &gKeptRoom, gKeptCount)) {
    free(message);
    run_err(kNoMemory);
  }
  gKept[gKeptCount] = {path, line, message, state};
  return gKeptCount++;
}

// A message from malloc, nullptr when no memory was had.
TOVI_PRINTF(1) static char* message_of(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* message = format_new(format, args);
  va_end(args);
  return message;
}

TOVI_PRINTF(3)
static size_t warn_at(const char* path, int64_t line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* message = format_new(format, args);
  va_end(args);
  if (!message) run_err(kNoMemory);
  return keep(path, line, message, Kept::kSaid);
}

// ---- What the check follows as the file loads ---------------------------

// What the check knows of each file being loaded, by include depth.
struct Frame {
  const char* path;  // the check's own copy
  // The line of this file that ended the last task body, 0 when none has,
  // and whether an include statement ended it.
  int64_t body_ended_at;
  bool ended_by_include;
  // The include statement whose file left a body open that this file's
  // next lines join, 0 when none did.
  int64_t joined_at;
  // The task collecting body lines when this file's last include statement
  // was read, -1 when none was.
  int task_before_include;
};
static Frame gFrames[MAX_INCLUDE_DEPTH + 1];

// Where each variable was defined, by its index in the table.
struct Place {
  const char* path;
  int64_t line;
};
static Place gDefinedAt[MAX_VARIABLES];

// The calls of tasks that were not defined when the call was read, each
// with its warning, taken back if the task is defined further down.
struct PendingCall {
  size_t warning;
  char* name;
};
static PendingCall* gPendingCalls;
static size_t gPendingCount, gPendingRoom;

// The command lines that still hold a reference after the load's
// expansion, whose warning waits for the variables defined further down.
struct AwaitedCommand {
  size_t warning;
  char* line;  // the stored line
  size_t operand;
  int variables_before;  // the variables defined when the line was read
};
static AwaitedCommand* gAwaited;
static size_t gAwaitedCount, gAwaitedRoom;

// ---- Phrases --------------------------------------------------------------

static bool ends_in_blank(const char* text) {
  size_t length = strlen(text);
  return length > 0 && is_whitespace(text[length - 1]);
}

static bool starts_with(const char* text, const char* word) {
  return strncmp(text, word, strlen(word)) == 0;
}

// Whether a line starts with a command and a blank (or nothing more): a
// line meant as a body line, wherever it stands.
static bool looks_like_body_line(const char* line) {
  BodyLine body = classify_body_line(line);
  return body.command != kCommandCount && !body.glued;
}

// The text a command works on, as the runner takes it: without the blanks
// after the word, and for exit without those at its end either.
static void take_operand(const char* line, const BodyLine& body,
                         char* operand) {
  format_into(operand, kPhraseSize, "%s", line + body.operand);
  if (body.command == kExit) trim_right(operand);
}

// What a command line does when it runs, as a message says it.
static void describe(Command command, const char* operand, char* does) {
  switch (command) {
    case kPrint:
      if (*operand) {
        format_into(does, kPhraseSize, "prints '%s'", operand);
      } else {
        format_into(does, kPhraseSize, "prints an empty line");
      }
      break;
    case kCall:
      format_into(does, kPhraseSize, "calls the task '%s'", operand);
      break;
    case kCmd:
      format_into(does, kPhraseSize, "runs the command '%s'", operand);
      break;
    default:
      format_into(does, kPhraseSize, "ends the run with status %d",
                  read_exit_code(operand).code);
      break;
  }
}

// ---- The traps, line by line ----------------------------------------------

static void check_task_header(const Frame& at, const LoadedLine& line) {
  const char* name = gTasks[line.task].name;
  if (line.glued) {
    warn_at(at.path, line.number,
            "'%s' starts a task named '%s' (a keyword needs no blank after "
            "it); anything else needs a name that does not start with 'task'",
            line.text, name);
  }
  if (ends_in_blank(name)) {
    char trimmed[TASK_NAME_SIZE];
    format_into(trimmed, sizeof trimmed, "%s", name);
    trim_right(trimmed);
    warn_at(at.path, line.number,
            "task name '%s' ends in blanks, which belong to it (also those "
            "before a comment): a call or a command line naming '%s' does "
            "not find it",
            name, trimmed);
  }
  if (is_task(name) < line.task) {
    warn_at(at.path, line.number,
            "task '%s' is defined again: only its first definition runs; "
            "rename one of them",
            name);
  }
}

static void check_include(const Frame& at, const LoadedLine& line) {
  if (line.glued) {
    char path[LINE_SIZE];
    int length = line.name.end - line.name.start;
    format_into(path, static_cast<size_t>(length) + 1, "%s",
                line.read + line.name.start);
    warn_at(at.path, line.number,
            "'%s' includes the file '%s' (a keyword needs no blank after "
            "it); anything else needs a name that does not start with "
            "'include'",
            line.text, path);
  }
}

static void check_stray_line(const Frame& at, const LoadedLine& line) {
  const char* defined_name =
      line.variable >= 0 ? gGlobalVariables[line.variable].name : nullptr;
  // An indented definition outside a body is a definition like any other.
  if (defined_name && !looks_like_body_line(line.text)) return;
  const char* also = defined_name ? "; it only defines the variable '" : "";
  const char* name = defined_name ? defined_name : "";
  const char* end = defined_name ? "'" : "";
  if (at.body_ended_at > 0 && at.ended_by_include) {
    warn_at(at.path, line.number,
            "'%s' is indented, but in no task: the include statement at "
            "line %" PRId64
            " ended the task body above, as an include does when its file "
            "ends outside a task body, so this line never runs%s%s%s; put "
            "the include statement above the task header",
            line.text, at.body_ended_at, also, name, end);
  } else if (at.body_ended_at > 0) {
    warn_at(at.path, line.number,
            "'%s' is indented, but in no task: the task body above ended at "
            "line %" PRId64
            ", so this line never runs%s%s%s; indent line "
            "%" PRId64 " if it belongs to the body",
            line.text, at.body_ended_at, also, name, end, at.body_ended_at);
  } else {
    warn_at(at.path, line.number,
            "'%s' is indented, but in no task (no task header comes before "
            "it in this file), so it never runs%s%s%s; put a task header "
            "above it",
            line.text, also, name, end);
  }
}

static void check_margin_line(const Frame& at, const LoadedLine& line) {
  const char* defined_name = nullptr;
  if (line.variable >= 0) {
    // The margin is where definitions go: only one whose name reads as a
    // command with more after it ("cmd make CC=clang") was meant to run.
    defined_name = gGlobalVariables[line.variable].name;
    BodyLine body = classify_body_line(defined_name);
    if (body.command == kCommandCount || body.glued ||
        defined_name[body.operand] == '\0') {
      return;
    }
  }
  const char* ends = line.ended_body >= 0 ? "; it ends the body of task '" : "";
  const char* task = line.ended_body >= 0 ? gTasks[line.ended_body].name : "";
  const char* end = line.ended_body >= 0 ? "'" : "";
  const char* also = defined_name ? "; it only defines the variable '" : "";
  const char* name = defined_name ? defined_name : "";
  const char* also_end = defined_name ? "'" : "";
  if (starts_with(line.text, "\xC2\xA0")) {
    warn_at(at.path, line.number,
            "'%s' starts with a no-break space, which does not indent: it is "
            "no body line and never runs%s%s%s%s%s%s; indent with spaces or "
            "TABs",
            line.text, ends, task, end, also, name, also_end);
  } else if (looks_like_body_line(line.text)) {
    warn_at(at.path, line.number,
            "'%s' is at the left margin, so it is no body line and never "
            "runs%s%s%s%s%s%s; indent it under its task header",
            line.text, ends, task, end, also, name, also_end);
  }
}

// Whether line names a command in other letters' case ("Print", "CMD").
static bool is_command_in_other_case(const char* line) {
  for (const char* word : kCommandWords) {
    size_t length = strlen(word);
    size_t k = 0;
    while (k < length && line[k] && (line[k] | 0x20) == word[k]) k++;
    if (k == length) return true;
  }
  return false;
}

static void remember_call(size_t warning, const char* name) {
  if (!make_room(&gPendingCalls, &gPendingRoom, gPendingCount)) {
    run_err(kNoMemory);
  }
  gKept[warning].state = Kept::kTentative;
  gPendingCalls[gPendingCount++] = {warning, copy_of(name)};
}

// A command whose stored text still holds a reference: the runner expands
// it once more as it runs (a value brought the "$(" in). The variables it
// then sees are those of the whole load; a name defined so far keeps its
// value, since the first definition wins.
static void check_second_expansion(const Frame& at, const LoadedLine& line) {
  const char* command = line.stored + line.body.operand;
  if (!find_reference(command)) return;
  size_t warning = keep(at.path, line.number, nullptr, Kept::kAwaiting);
  if (!make_room(&gAwaited, &gAwaitedRoom, gAwaitedCount)) run_err(kNoMemory);
  gAwaited[gAwaitedCount++] = {warning, copy_of(line.stored), line.body.operand,
                               gGlobalVarsCount};
}

static void check_body_line(const Frame& at, const LoadedLine& line) {
  const char* task = gTasks[line.task].name;
  const char* stored = line.stored;
  const char* defined_name =
      line.variable >= 0 ? gGlobalVariables[line.variable].name : nullptr;
  // Empty lines and comments keep a body open; an include line that joined
  // the body has had its own warning.
  if (*stored == '\0' || starts_with(stored, "include")) return;
  const BodyLine& body = line.body;
  if (body.command == kCommandCount) {
    // A definition in a body defines, and the runner passes its line over.
    if (defined_name) return;
    warn_at(
        at.path, line.number,
        "'%s' is none of print, call, cmd and exit: it is skipped when "
        "task '%s' runs%s",
        stored, task,
        is_command_in_other_case(stored) ? " (commands are lower case)" : "");
    return;
  }
  char operand[kPhraseSize], does[kPhraseSize];
  take_operand(stored, body, operand);
  // What followed the word before a definition cut the line decides
  // whether it was glued ("print=x" is stored as "print").
  BodyLine original = classify_body_line(line.text);
  if (original.command == body.command && original.glued) {
    describe(body.command, operand, does);
    if (defined_name) {
      warn_at(at.path, line.number,
              "'%s' defines the variable '%s' and also %s when task '%s' "
              "runs (a command needs no blank after it); define variables "
              "outside task bodies",
              line.text, defined_name, does, task);
    } else {
      warn_at(at.path, line.number,
              "'%s' %s when task '%s' runs (a command needs no blank after "
              "it); write '%s %s' if that is meant",
              stored, does, task, kCommandWords[body.command], operand);
    }
    return;  // that says what the line does
  }
  if (body.command == kCall) {
    if (ends_in_blank(operand)) {
      warn_at(at.path, line.number,
              "the called name '%s' ends in blanks, which belong to it (also "
              "those before a comment): only a task whose name ends in the "
              "same blanks is found",
              operand);
    }
    remember_call(warn_at(at.path, line.number,
                          "no task is named '%s': when task '%s' runs, this "
                          "call says so, and the run fails",
                          operand, task),
                  operand);
  } else if (body.command == kExit && *operand) {
    ExitCode code = read_exit_code(operand);
    if (code.kind != kWholeNumber) {
      warn_at(at.path, line.number,
              "exit code '%s' is %s: the run ends with status %d", operand,
              code.kind == kOutOfRange ? "out of range" : "not a whole number",
              code.code);
    }
  } else if (body.command == kCmd) {
    check_second_expansion(at, line);
    if (interpreter_strips_outer_quotes() && operand[0] == '"' &&
        operand[1] != '"') {
      // A command that starts with two quotes is the way around it: the
      // quotes taken away are the outer ones put there for cmd.
      int quotes = 0;
      for (const char* q = operand; *q; q++) quotes += *q == '"';
      if (quotes > 2) {
        // cmd /C takes off the first quote and the last one.
        char runs[kPhraseSize];
        format_into(runs, sizeof runs, "%s", operand + 1);
        char* last = strrchr(runs, '"');
        memmove(last, last + 1, strlen(last + 1) + 1);
        warn_at(at.path, line.number,
                "cmd /C takes the first and the last '\"' off a command that "
                "starts with '\"' and holds more: this line runs '%s'; quote "
                "the whole command: cmd \"%s\"",
                runs, operand);
      }
    }
  }
}

static void check_value(const Frame& at, const LoadedLine& line) {
  const Variable& variable = gGlobalVariables[line.variable];
  if (ends_in_blank(variable.value)) {
    warn_at(at.path, line.number,
            "the value of '%s' ends in blanks, which belong to it (also "
            "those before a comment): $(%s) inserts them",
            variable.name, variable.name);
  }
}

// A body line cut at a '#' that a quote of its command had opened.
static void check_comment(const Frame& at, const LoadedLine& line) {
  const char* start = line.read;
  const char* hash = line.read + line.cut;
  while (start < hash && is_whitespace(*start)) start++;
  if (!starts_with(start, kCommandWords[kCmd])) return;
  const char* command = start + strlen(kCommandWords[kCmd]);
  while (command < hash && is_whitespace(*command)) command++;
  char quote = '\0';
  for (const char* at_byte = command; at_byte < hash; at_byte++) {
    if (quote) {
      if (*at_byte == quote) quote = '\0';
    } else if (*at_byte == '\'' || *at_byte == '"') {
      quote = *at_byte;
    } else if (*at_byte == '\\' && at_byte + 1 < hash) {
      at_byte++;
    }
  }
  if (!quote) return;
  char runs[LINE_SIZE];
  format_into(runs, static_cast<size_t>(hash - command) + 1, "%s", command);
  warn_at(at.path, line.number,
          "the '#' starts a comment, also inside quotes; write it as \\# "
          "outside quotes (sh takes the backslash away, cmd keeps it). The "
          "command is cut to: %s",
          runs);
}

// ---- The listener -----------------------------------------------------------

static void file_started(Listener*, const LoadedFile& file) {
  if (!make_room(&gPaths, &gPathRoom, gPathCount)) run_err(kNoMemory);
  char* path = copy_of(file.path);
  gPaths[gPathCount++] = path;
  gFrames[file.depth] = {path, 0, false, 0, -1};
}

static void line_loaded(Listener*, const LoadedLine& line) {
  Frame& at = gFrames[line.depth];
  if (line.ended_body >= 0) {
    at.body_ended_at = line.number;
    at.ended_by_include = false;
    at.joined_at = 0;
  }
  if (line.variable >= 0) gDefinedAt[line.variable] = {at.path, line.number};
  switch (line.kind) {
    case kTaskHeader:
      at.joined_at = 0;
      check_task_header(at, line);
      break;
    case kIncludeLine:
      at.task_before_include = line.task;
      check_include(at, line);
      break;
    case kBlankLine:
    case kBodyLine:
      if (!line.stored) break;
      if (line.stored[0] && at.joined_at) {
        warn_at(at.path, line.number,
                "'%s' joins the body of task '%s', which the file included at "
                "line %" PRId64
                " left open, and runs with it; end that file with a line at "
                "the left margin that is no comment",
                line.text, gTasks[line.task].name, at.joined_at);
        at.joined_at = 0;  // once is enough
      }
      if (line.comment && line.indented) check_comment(at, line);
      check_body_line(at, line);
      break;
    case kStrayLine:
      check_stray_line(at, line);
      break;
    case kDefinitionLine:
      if (line.indented) {
        check_stray_line(at, line);
      } else {
        check_margin_line(at, line);
      }
      break;
    case kMarginLine:
      check_margin_line(at, line);
      break;
  }
  if (line.variable >= 0) check_value(at, line);
}

static void file_ended(Listener*, const LoadedFile& file) {
  if (file.stopped_early) {
    warn_at(gFrames[file.depth].path, file.stop_line,
            "%s ends the text here: tovi reads nothing after it; remove that "
            "byte if the rest belongs to the file",
            file.stop == '\0' ? "a NUL byte" : "a Ctrl-Z byte (0x1A)");
  }
  if (file.depth == 0) return;
  Frame& including = gFrames[file.depth - 1];
  // The including file goes on in the state that this one left.
  if (file.task >= 0) {
    including.joined_at = file.including_line;
  } else if (including.task_before_include >= 0) {
    including.body_ended_at = file.including_line;
    including.ended_by_include = true;
  }
}

// The lines that change nothing and still may be a trap: an indented line
// outside a body, and one at the left margin that starts like a command or
// with a no-break space.
static bool hears(Listener*, const char* start, const char* end) {
  if (start == end) return false;
  if (*start == ' ' || *start == '\t') {
    while (start < end && is_whitespace(*start)) start++;
    return start < end && *start != '#';
  }
  return strchr("pce\xC2", *start) != nullptr;
}

static Listener gListener = {hears, file_started, line_loaded, file_ended};

// ---- Beginning and end ------------------------------------------------------

static void forget_pending() {
  for (size_t i = 0; i < gPendingCount; i++) free(gPendingCalls[i].name);
  free(gPendingCalls);
  gPendingCalls = nullptr;
  gPendingCount = gPendingRoom = 0;
  for (size_t i = 0; i < gAwaitedCount; i++) free(gAwaited[i].line);
  free(gAwaited);
  gAwaited = nullptr;
  gAwaitedCount = gAwaitedRoom = 0;
}

void end_check() {
  forget_pending();
  for (size_t i = 0; i < gKeptCount; i++) free(gKept[i].message);
  free(gKept);
  gKept = nullptr;
  gKeptCount = gKeptRoom = 0;
  for (size_t i = 0; i < gPathCount; i++) free(gPaths[i]);
  free(gPaths);
  gPaths = nullptr;
  gPathCount = gPathRoom = 0;
}

Listener* start_check() {
  end_check();
  memset(gFrames, 0, sizeof gFrames);
  memset(gDefinedAt, 0, sizeof gDefinedAt);
  return &gListener;
}

// The index of name's first definition, which a reference uses, or -1.
static int first_definition(const char* name) {
  for (int i = 0; i < gGlobalVarsCount; i++) {
    if (strcmp(gGlobalVariables[i].name, name) == 0) return i;
  }
  return -1;
}

// What the runner's second expansion of a command line comes to, now that
// every variable it can see is known: *said when the run fails there, or
// takes a value from a definition that the line came before, with the
// message (nullptr when no memory was had).
static char* judge_second_expansion(const AwaitedCommand& awaited, bool* said) {
  const char* command = awaited.line + awaited.operand;
  char runs[LINE_SIZE];
  Expansion expansion;
  const char* fails = nullptr;
  switch (expand_text(command, runs, &expansion, nullptr)) {
    case kExpandedWell:
      break;
    case kUnclosedReference:
      fails = "missing closing ')' in variable";
      break;
    case kUndefinedReference:
      fails = "referenced an undefined variable";
      break;
    case kExpandedTooLong:
      fails = "expanded line too long.";
      break;
  }
  static const char kAgain[] =
      "'%s' still holds '$(' after the load's expansion (a value brought it "
      "in), so it is expanded again when it runs";
  *said = true;
  if (fails) {
    char start[kPhraseSize];
    format_into(start, sizeof start, kAgain, awaited.line);
    return message_of("%s, and the run fails there with '%s'", start, fails);
  }
  for (const char* ref = find_reference(command); ref;) {
    const char* close = strchr(ref + 2, ')');
    char name[VAR_NAME_SIZE];
    format_into(name, static_cast<size_t>(close - ref - 2) + 1, "%s", ref + 2);
    int defined = first_definition(name);
    if (defined >= awaited.variables_before) {
      char start[kPhraseSize];
      format_into(start, sizeof start, kAgain, awaited.line);
      return message_of(
          "%s, with $(%s) from %s:%" PRId64
          ", further down: it runs '%s'; define the variable above this line "
          "if that is meant",
          start, name, gDefinedAt[defined].path, gDefinedAt[defined].line,
          runs);
    }
    ref = find_reference(close + 1);
  }
  *said = false;
  return nullptr;
}

void finish_check() {
  for (size_t i = 0; i < gPendingCount; i++) {
    if (is_task(gPendingCalls[i].name) >= 0) {
      gKept[gPendingCalls[i].warning].state = Kept::kDropped;
    } else {
      gKept[gPendingCalls[i].warning].state = Kept::kSaid;
    }
  }
  for (size_t i = 0; i < gAwaitedCount; i++) {
    Kept& kept = gKept[gAwaited[i].warning];
    bool said = false;
    kept.message = judge_second_expansion(gAwaited[i], &said);
    if (said && !kept.message) run_err(kNoMemory);
    kept.state = said ? Kept::kSaid : Kept::kDropped;
  }
  forget_pending();
}

void abandon_check() {
  for (size_t i = 0; i < gKeptCount; i++) {
    if (gKept[i].state != Kept::kSaid) gKept[i].state = Kept::kDropped;
  }
  forget_pending();
}

int check_warning_count() {
  int count = 0;
  for (size_t i = 0; i < gKeptCount; i++)
    count += gKept[i].state == Kept::kSaid;
  return count;
}

CheckWarning check_warning(int index) {
  for (size_t i = 0; i < gKeptCount; i++) {
    if (gKept[i].state == Kept::kSaid && index-- == 0) {
      return {gKept[i].path, gKept[i].line, gKept[i].message};
    }
  }
  return {nullptr, 0, nullptr};
}

int print_check_report() {
  int printed = 0;
  for (size_t i = 0; i < gKeptCount; i++) {
    if (gKept[i].state != Kept::kSaid) continue;
    out("%s:%" PRId64 ": warning: %s\n", gKept[i].path, gKept[i].line,
        gKept[i].message);
    printed++;
  }
  return printed;
}

char* check_failure_message(int kind, const char* message, const char* path,
                            int error) {
  switch (kind) {
    case Failure::kCannotOpen:
      return message_of("Couldn't open %s: %s", path, strerror(error));
    case Failure::kCannotRead:
      return message_of("Couldn't read %s: %s", path, strerror(error));
    default: {
      char* text = message_of("%s", message);
      // The run's messages end in their own line break; a report's line
      // has one of its own.
      size_t length = text ? strlen(text) : 0;
      if (length > 0 && text[length - 1] == '\n') text[length - 1] = '\0';
      return text;
    }
  }
}

void say_check_failure(const Failure& failure) {
  abandon_check();
  print_check_report();
  char* message = check_failure_message(failure.kind, failure.message,
                                        failure.path, failure.error);
  const char* path = failure.path ? failure.path : gProgName;
  const char* said = message ? message : "out of memory";
  if (failure.line > 0) {
    out("%s:%" PRId64 ": error: %s\n", path, failure.line, said);
  } else {
    out("%s: error: %s\n", path, said);
  }
  free(message);
  terminate(-1);
}
