// check.cpp: the warnings of tovi --check, one for each trap of the task
// file format that a line falls into.
#include "check.h"

#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "report.h"
#include "text.h"

static bool ends_in_blank(const char* text) {
  size_t length = strlen(text);
  return length > 0 && is_whitespace(text[length - 1]);
}

static bool starts_with(const char* text, const char* word) {
  return strncmp(text, word, strlen(word)) == 0;
}

// The body command that text starts with, as the runner recognises it (a
// plain prefix), or kCommandCount; *rest is the text after the word.
static Command command_of(const char* text, const char** rest) {
  for (int command = 0; command < kCommandCount; command++) {
    if (starts_with(text, kCommandWords[command])) {
      *rest = text + strlen(kCommandWords[command]);
      return static_cast<Command>(command);
    }
  }
  return kCommandCount;
}

// Whether a keyword is glued to what follows it ("printer", "exit_code",
// "tasks_dir"): then the line only looks like something else.
static bool glued_to(const char* rest) {
  return *rest != '\0' && !is_whitespace(*rest);
}

// Text that a line may be, up to LINE_SIZE - 1 characters and more.
struct Phrase {
  char text[2 * LINE_SIZE];
  size_t length;
};

static void add(Phrase* phrase, const char* text) {
  size_t room = sizeof phrase->text - 1 - phrase->length;
  size_t length = strlen(text);
  if (length > room) length = room;
  memcpy(phrase->text + phrase->length, text, length);
  phrase->length += length;
  phrase->text[phrase->length] = '\0';
}

static void add_number(Phrase* phrase, int value) {
  char digits[16];
  char* at = digits + sizeof digits;
  *--at = '\0';
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value)
                                 : static_cast<unsigned>(value);
  do {
    *--at = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) *--at = '-';
  add(phrase, at);
}

// The text a command works on, as the runner takes it: without the blanks
// after the word, and for exit without those at its end either.
static void take_operand(Command command, const char* rest, Phrase* operand) {
  while (is_whitespace(*rest)) rest++;
  operand->length = 0;
  operand->text[0] = '\0';
  add(operand, rest);
  if (command == kExit) trim_right(operand->text);
}

// What a command line does when it runs, as a message says it.
static void describe(Command command, const char* operand, Phrase* does) {
  does->length = 0;
  switch (command) {
    case kPrint:
      if (*operand) {
        add(does, "prints '");
        add(does, operand);
        add(does, "'");
      } else {
        add(does, "prints an empty line");
      }
      break;
    case kCall:
      add(does, "calls the task '");
      add(does, operand);
      add(does, "'");
      break;
    case kCmd:
      add(does, "runs the command '");
      add(does, operand);
      add(does, "'");
      break;
    default:
      add(does, "ends the run with status ");
      add_number(does, exit_code_of(operand));
      break;
  }
}

// What exit makes of its code: a whole number that a status holds, one
// that it does not, or no whole number at all ("abc", "0x10", "7x").
enum CodeKind { kStatusCode, kOutOfRange, kNotANumber };

static CodeKind judge_code(const char* text) {
  const char* digits = text + (*text == '+' || *text == '-');
  size_t count = strspn(digits, "0123456789");
  if (count == 0 || digits[count] != '\0') return kNotANumber;
  long long value = 0;
  for (const char* at = digits; *at; at++) {
    value = value * 10 + (*at - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) return kOutOfRange;
  }
  bool fits = *text == '-' ? value <= static_cast<long long>(INT_MAX) + 1
                           : value <= INT_MAX;
  return fits ? kStatusCode : kOutOfRange;
}

// The calls of tasks that were not defined when the call was read, each
// with its warning, to be taken back if the task is defined further down.
struct PendingCall {
  int warning;
  char* name;
};
static PendingCall* gPendingCalls;
static int gPendingCount;
static int gPendingRoom;

static void remember_call(int warning, const char* name) {
  if (gPendingCount == gPendingRoom) {
    int room = gPendingRoom ? 2 * gPendingRoom : 16;
    PendingCall* grown = static_cast<PendingCall*>(
        realloc(gPendingCalls, room * sizeof(PendingCall)));
    if (!grown) run_err("Could not allocate a warning.\n");
    gPendingCalls = grown;
    gPendingRoom = room;
  }
  size_t size = strlen(name) + 1;
  char* copy = static_cast<char*>(malloc(size));
  if (!copy) run_err("Could not allocate a warning.\n");
  memcpy(copy, name, size);
  make_tentative(warning);
  gPendingCalls[gPendingCount++] = {warning, copy};
}

void check_calls(int (*find_task)(const char* name)) {
  for (int i = 0; i < gPendingCount; i++) {
    if (find_task(gPendingCalls[i].name) >= 0) {
      drop_warning(gPendingCalls[i].warning);
    }
  }
  forget_calls();
}

void forget_calls() {
  for (int i = 0; i < gPendingCount; i++) free(gPendingCalls[i].name);
  free(gPendingCalls);
  gPendingCalls = nullptr;
  gPendingCount = gPendingRoom = 0;
}

void check_task_header(const char* line, const char* name, bool glued,
                       bool defined_before) {
  if (glued) {
    warn(
        "'%s' starts a task named '%s' (a keyword needs no blank after "
        "it); anything else needs a name that does not start with 'task'",
        line, name);
  }
  if (ends_in_blank(name)) {
    Phrase trimmed = {};
    add(&trimmed, name);
    trim_right(trimmed.text);
    warn(
        "task name '%s' ends in blanks, which belong to it (also those "
        "before a comment): a call or a command line naming '%s' does not "
        "find it",
        name, trimmed.text);
  }
  if (defined_before) {
    warn(
        "task '%s' is defined again: only its first definition runs; "
        "rename one of them",
        name);
  }
}

void check_include(const char* line, const char* path, bool glued) {
  if (glued) {
    warn(
        "'%s' includes the file '%s' (a keyword needs no blank after it); "
        "anything else needs a name that does not start with 'include'",
        line, path);
  }
}

void check_joined_line(const char* line, const char* task,
                       int64_t include_line) {
  warn(
      "'%s' joins the body of task '%s', which the file included at line "
      "%" PRId64
      " left open, and runs with it; end that file with a line "
      "at the left margin that is no comment",
      line, task, include_line);
}

// Whether a line starts with a command and a blank (or nothing more): a
// line meant as a body line, wherever it stands.
static bool looks_like_body_line(const char* line) {
  const char* rest;
  return command_of(line, &rest) != kCommandCount && !glued_to(rest);
}

void check_stray_line(const char* line, int64_t body_ended_at,
                      const char* defined_name) {
  // An indented definition outside a body is a definition like any other.
  if (defined_name && !looks_like_body_line(line)) return;
  const char* also = defined_name ? "; it only defines the variable '" : "";
  const char* name = defined_name ? defined_name : "";
  const char* end = defined_name ? "'" : "";
  if (body_ended_at > 0) {
    warn(
        "'%s' is indented, but in no task: the task body above ended at "
        "line %" PRId64
        ", so this line never runs%s%s%s; indent line "
        "%" PRId64 " if it belongs to the body",
        line, body_ended_at, also, name, end, body_ended_at);
  } else {
    warn(
        "'%s' is indented, but in no task (no task header comes before it "
        "in this file), so it never runs%s%s%s; put a task header above it",
        line, also, name, end);
  }
}

void check_margin_line(const char* line, const char* ends_body) {
  const char* ends = ends_body ? "; it ends the body of task '" : "";
  const char* task = ends_body ? ends_body : "";
  const char* end = ends_body ? "'" : "";
  if (starts_with(line, "\xC2\xA0")) {
    warn(
        "'%s' starts with a no-break space, which does not indent: it is "
        "no body line and never runs%s%s%s; indent with spaces or TABs",
        line, ends, task, end);
  } else if (looks_like_body_line(line)) {
    warn(
        "'%s' is at the left margin, so it is no body line and never "
        "runs%s%s%s; indent it under its task header",
        line, ends, task, end);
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

void check_body_line(const char* task, const char* line, const char* original,
                     const char* defined_name) {
  // Empty lines and comments keep a body open; an include line that joined
  // the body has had its own warning.
  if (*line == '\0' || starts_with(line, "include")) return;
  const char* rest;
  Command command = command_of(line, &rest);
  if (command == kCommandCount) {
    // A definition in a body defines, and the runner passes its line over.
    if (defined_name) return;
    warn(
        "'%s' is none of print, call, cmd and exit: it is skipped when "
        "task '%s' runs%s",
        line, task,
        is_command_in_other_case(line) ? " (commands are lower case)" : "");
    return;
  }
  Phrase operand, does;
  take_operand(command, rest, &operand);
  // What followed the word before a definition cut the line decides
  // whether it was glued ("print=x" is stored as "print").
  const char* original_rest = "";
  if (command_of(original, &original_rest) == command &&
      glued_to(original_rest)) {
    describe(command, operand.text, &does);
    if (defined_name) {
      warn(
          "'%s' defines the variable '%s' and also %s when task '%s' runs "
          "(a command needs no blank after it); define variables outside "
          "task bodies",
          original, defined_name, does.text, task);
    } else {
      warn(
          "'%s' %s when task '%s' runs (a command needs no blank after "
          "it); write '%s %s' if that is meant",
          line, does.text, task, kCommandWords[command], operand.text);
    }
    return;  // that says what the line does
  }
  if (command == kCall) {
    if (ends_in_blank(operand.text)) {
      warn(
          "the called name '%s' ends in blanks, which belong to it (also "
          "those before a comment): only a task whose name ends in the "
          "same blanks is found",
          operand.text);
    }
    remember_call(warn("no task is named '%s': when task '%s' runs, this "
                       "call says so, and the run fails",
                       operand.text, task),
                  operand.text);
  } else if (command == kExit && *operand.text) {
    CodeKind kind = judge_code(operand.text);
    if (kind != kStatusCode) {
      warn("exit code '%s' is %s: the run ends with status %d", operand.text,
           kind == kOutOfRange ? "out of range" : "not a whole number",
           exit_code_of(operand.text));
    }
  } else if (command == kCmd && interpreter_strips_outer_quotes() &&
             operand.text[0] == '"' && operand.text[1] != '"') {
    // A command that starts with two quotes is the way around it: the
    // quotes taken away are the outer ones put there for cmd.
    int quotes = 0;
    for (const char* at = operand.text; *at; at++) quotes += *at == '"';
    if (quotes > 2) {
      // cmd /C takes off the first quote and the last one.
      Phrase runs = {};
      add(&runs, operand.text + 1);
      char* last = strrchr(runs.text, '"');
      memmove(last, last + 1, strlen(last + 1) + 1);
      warn(
          "cmd /C takes the first and the last '\"' off a command that "
          "starts with '\"' and holds more: this line runs '%s'; quote the "
          "whole command: cmd \"%s\"",
          runs.text, operand.text);
    }
  }
}

void check_value(const char* name, const char* value) {
  if (ends_in_blank(value)) {
    warn(
        "the value of '%s' ends in blanks, which belong to it (also those "
        "before a comment): $(%s) inserts them",
        name, name);
  }
}

void check_comment(const char* start, const char* hash) {
  while (start < hash && is_whitespace(*start)) start++;
  if (!starts_with(start, kCommandWords[kCmd])) return;
  const char* command = start + strlen(kCommandWords[kCmd]);
  while (command < hash && is_whitespace(*command)) command++;
  char quote = '\0';
  for (const char* at = command; at < hash; at++) {
    if (quote) {
      if (*at == quote) quote = '\0';
    } else if (*at == '\'' || *at == '"') {
      quote = *at;
    } else if (*at == '\\' && at + 1 < hash) {
      at++;
    }
  }
  if (!quote) return;
  Phrase runs = {};
  memcpy(runs.text, command, static_cast<size_t>(hash - command));
  runs.text[hash - command] = '\0';
  warn(
      "the '#' starts a comment, also inside quotes; write it as \\# "
      "outside quotes (sh takes the backslash away, cmd keeps it). The "
      "command is cut to: %s",
      runs.text);
}

void check_early_end(char stop) {
  warn(
      "%s ends the text here: tovi reads nothing after it; remove that "
      "byte if the rest belongs to the file",
      stop == '\0' ? "a NUL byte" : "a Ctrl-Z byte (0x1A)");
}
