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
  bool error;  // a line error that the load went past
  enum State {
    kSaid,
    kTentative,  // taken back if the whole file shows it wrong
    kDropped,
    kAwaiting,  // its message comes once the whole file has loaded
  } state;
};

// Copies of the paths of the files loaded, which warnings point into.
struct LoadedPath {
  char* path;
  int depth;
  const char* including_path;  // where it was included first, if it was
  int64_t including_line;
};

static const char kNoMemory[] = "Could not allocate a warning.\n";

struct Check;
static char* copy_of(Check& c, const char* text);
static size_t keep(Check& c, const char* path, int64_t line, char* message,
                   Kept::State state);

// A message from malloc, nullptr when no memory was had.
TOVI_PRINTF(1) static char* message_of(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* message = format_new(format, args);
  va_end(args);
  return message;
}

// ---- What the check follows as the file loads ---------------------------

// How the last task body of a file ended, for the advice to the indented
// lines after it.
enum BodyEnd {
  kNotEnded,
  kEndedByLine,     // a line at the left margin
  kEndedByInclude,  // an include statement whose file ends outside a body
  kEndedByMark,     // a line that starts with a byte-order mark
};

// What the check knows of each file being loaded, by include depth.
struct Frame {
  Check* check;
  const Load* load;
  const char* path;  // the check's own copy
  // The line of this file that ended the last task body, 0 when none has,
  // and how.
  int64_t body_ended_at;
  BodyEnd ended_how;
  // The include statement whose file left a body open that this file's
  // next lines join, 0 when none did.
  int64_t joined_at;
  // The task collecting body lines when this file's last include statement
  // was read, -1 when none was; and that statement.
  int task_before_include;
  char* include_text;
  // The first exit line of the body being collected, 0 when none.
  int64_t exit_at;
  // A comment that reads as a task header inside a body ("# task deploy"),
  // said once the lines below it turn out to join the body.
  int64_t commented_header_at;
  char* commented_header;
  int commented_task;
  // A line at the margin meant as a task header and misspelt ("tsk x"),
  // said once indented lines follow it; and the header it was meant as.
  int64_t near_miss_at;
  bool near_miss_said;
  char* near_miss;
  char* meant;
};

static void set_text(Frame& at, char** slot, const char* text) {
  free(*slot);
  *slot = text ? copy_of(*at.check, text) : nullptr;
}

// Where each variable was defined, by its index in the table.
struct Place {
  const char* path;
  int64_t line;
  int depth;
};

// What can only be judged once the whole file has loaded, each with the
// warning it will fill or drop.
struct Awaited {
  enum Kind {
    kCall,             // a call of a task not defined yet: text is the name
    kSecondExpansion,  // a command still holding "$(": text is the line
    kBraces,           // "${NAME}": text is the name
  } kind;
  size_t warning;
  char* text;
  size_t operand;        // of the line, for kSecondExpansion
  int variables_before;  // defined when the line was read
  bool in_command;       // kBraces: in a cmd line, else a print line
};

// Everything one check holds: the listener it hands the loader, the load it
// listens to, and what it has found.
struct Check {
  Listener listener;  // first: the loader hands it back as this
  Load* load;
  Kept* kept;
  size_t kept_count, kept_room;
  // Copies of the paths of the files loaded, which warnings point into.
  LoadedPath* paths;
  size_t path_count, path_room;
  // Warnings are left out from this depth on, in a file included once more
  // (0: none is): whatever it holds was said the first time.
  int quiet_from;
  Frame frames[MAX_INCLUDE_DEPTH + 1];
  Place defined_at[MAX_VARIABLES];
  Awaited* awaited;
  size_t awaited_count, awaited_room;
};

static char* copy_of(Check& c, const char* text) {
  size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(size));
  if (!copy) run_err(c.load, kNoMemory);
  memcpy(copy, text, size);
  return copy;
}

static size_t keep(Check& c, const char* path, int64_t line, char* message,
                   Kept::State state) {
  if (!make_room(&c.kept, &c.kept_room, c.kept_count)) {
    free(message);
    run_err(c.load, kNoMemory);
  }
  c.kept[c.kept_count] = {path, line, message, false,
                          c.quiet_from ? Kept::kDropped : state};
  return c.kept_count++;
}

TOVI_PRINTF(3)
static size_t warn_at(const Frame& at, int64_t line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* message = format_new(format, args);
  va_end(args);
  if (!message) run_err(at.check->load, kNoMemory);
  return keep(*at.check, at.path, line, message, Kept::kSaid);
}

static void await(const Frame& at, Awaited::Kind kind, size_t warning,
                  const char* text, size_t operand, bool in_command) {
  Check& c = *at.check;
  if (!make_room(&c.awaited, &c.awaited_room, c.awaited_count)) {
    run_err(c.load, kNoMemory);
  }
  c.awaited[c.awaited_count++] = {
      kind,      warning, copy_of(c, text), operand, c.load->gGlobalVarsCount,
      in_command};
}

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

// The first word of text, its blanks and what follows.
struct Words {
  char first[64];
  const char* rest;  // after the first word and the blanks after it
};

static bool first_word(const char* text, Words* words) {
  size_t length = 0;
  while (text[length] && !is_whitespace(text[length])) length++;
  if (length == 0 || length >= sizeof words->first) return false;
  memcpy(words->first, text, length);
  words->first[length] = '\0';
  words->rest = text + length;
  while (is_whitespace(*words->rest)) words->rest++;
  return true;
}

// Whether text holds one of chars (strpbrk, which every start of tovi
// would pay for in memory).
static bool holds_any(const char* text, const char* chars) {
  for (; *chars; chars++) {
    if (strchr(text, *chars)) return true;
  }
  return false;
}

static char lower(char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

static bool same_but_case(const char* a, const char* b) {
  for (; *a && lower(*a) == lower(*b); a++, b++) {
  }
  return *a == '\0' && *b == '\0';
}

// Whether b is a with one slip: a letter more or less, one other, or two
// next to each other swapped. a and b differ.
static bool one_slip(const char* a, size_t n, const char* b, size_t m) {
  if (n > m + 1 || m > n + 1) return false;
  size_t i = 0;
  while (i < n && i < m && a[i] == b[i]) i++;
  if (n == m) {
    if (strcmp(a + i + 1, b + i + 1) == 0) return true;
    return i + 1 < n && a[i] == b[i + 1] && a[i + 1] == b[i] &&
           strcmp(a + i + 2, b + i + 2) == 0;
  }
  return n > m ? strcmp(a + i + 1, b + i) == 0 : strcmp(a + i, b + i + 1) == 0;
}

// Whether word looks like keyword without being it: the same letters in
// another case ("Task", "CMD"), or, for a word of three letters or more,
// one slip from it ("tsk", "prnt", "tsak").
static bool resembles(const char* word, const char* keyword) {
  if (strcmp(word, keyword) == 0) return false;
  char folded[64];
  size_t length = strlen(word);
  if (length >= sizeof folded) return false;
  for (size_t i = 0; i <= length; i++) folded[i] = lower(word[i]);
  if (strcmp(folded, keyword) == 0) return true;
  return length >= 3 && one_slip(folded, length, keyword, strlen(keyword));
}

// The body command that word resembles, or nullptr.
static const char* resembled_command(const char* word) {
  for (const char* command : kCommandWords) {
    if (resembles(word, command)) return command;
  }
  return nullptr;
}

// The status an exit line's code ends the run with, as the caller sees it.
static int status_of(const char* code) {
  return status_as_seen(read_exit_code(code).code);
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
                  status_of(operand));
      break;
  }
}

// The line as read, without its indentation and trailing blanks, for a
// message to quote.
static void read_text(const LoadedLine& line, char* text) {
  const char* start = line.read;
  while (is_whitespace(*start)) start++;
  format_into(text, kPhraseSize, "%s", start);
  trim_right(text);
}

// Where the place of a definition is, as a message says it: "line N" in
// the same file, else "FILE:N".
static void place_of(const Place& place, const char* here, char* where) {
  if (place.path == here) {
    format_into(where, kPhraseSize, "line %" PRId64, place.line);
  } else {
    format_into(where, kPhraseSize, "%s:%" PRId64, place.path, place.line);
  }
}

// ---- The traps, line by line ----------------------------------------------

static void check_task_header(const Frame& at, const LoadedLine& line) {
  const char* name = at.load->gTasks[line.task].name;
  if (line.glued) {
    warn_at(at, line.number,
            "'%s' starts a task named '%s' (a keyword needs no blank after "
            "it); anything else needs a name that does not start with 'task'",
            line.text, name);
  }
  if (*name == '\0') {
    warn_at(at, line.number,
            "'task' alone starts a task with an empty name: the listing shows "
            "it as '  - ', and no command line can name it; give it a name");
  }
  char trimmed[TASK_NAME_SIZE];
  format_into(trimmed, sizeof trimmed, "%s", name);
  trim_right(trimmed);
  size_t length = strlen(trimmed);
  if (length > 0 && trimmed[length - 1] == ':') {
    // make's "target:"; a ':' inside a name ("build:css") is a name.
    trimmed[length - 1] = '\0';
    trim_right(trimmed);
    warn_at(at, line.number,
            "task name '%s' ends in ':', which belongs to it (make's rules "
            "end so, tovi's headers do not): a call or a command line naming "
            "'%s' does not find it; write 'task %s'",
            name, trimmed, trimmed);
  } else if (ends_in_blank(name)) {
    warn_at(at, line.number,
            "task name '%s' ends in blanks, which belong to it (also those "
            "before a comment): a call or a command line naming '%s' does "
            "not find it",
            name, trimmed);
  }
  if (is_task(at.load, name) < line.task) {
    warn_at(at, line.number,
            "task '%s' is defined again: only its first definition runs; "
            "rename one of them",
            name);
  }
}

static void check_include(Frame& at, const LoadedLine& line) {
  set_text(at, &at.include_text, line.text);
  if (line.glued) {
    char path[LINE_SIZE];
    int length = line.name.end - line.name.start;
    format_into(path, static_cast<size_t>(length) + 1, "%s",
                line.read + line.name.start);
    warn_at(at, line.number,
            "'%s' includes the file '%s' (a keyword needs no blank after "
            "it); anything else needs a name that does not start with "
            "'include'",
            line.text, path);
  }
}

static void check_stray_line(const Frame& at, const LoadedLine& line) {
  const char* defined_name = line.variable >= 0
                                 ? at.load->gGlobalVariables[line.variable].name
                                 : nullptr;
  // An indented definition outside a body is a definition like any other.
  if (defined_name && !looks_like_body_line(line.text)) return;
  const char* also = defined_name ? "; it only defines the variable '" : "";
  const char* name = defined_name ? defined_name : "";
  const char* end = defined_name ? "'" : "";
  static const char kStray[] = "'%s' is indented, but in no task: ";
  char start[kPhraseSize];
  format_into(start, sizeof start, kStray, line.text);
  if (at.near_miss_at > 0) {
    warn_at(at, line.number,
            "%sline %" PRId64
            ", '%s', is no task header, so this line never runs%s%s%s; "
            "write '%s' there",
            start, at.near_miss_at, at.near_miss, also, name, end, at.meant);
  } else if (at.body_ended_at > 0 && at.ended_how == kEndedByInclude) {
    warn_at(at, line.number,
            "%sthe include statement at line %" PRId64
            " ended the task body above, as an include does when its file "
            "ends outside a task body, so this line never runs%s%s%s; put "
            "the include statement above the task header",
            start, at.body_ended_at, also, name, end);
  } else if (at.body_ended_at > 0 && at.ended_how == kEndedByMark) {
    warn_at(at, line.number,
            "%sthe byte-order mark that starts line %" PRId64
            " ended the task body above, so this line never runs%s%s%s; "
            "remove that mark",
            start, at.body_ended_at, also, name, end);
  } else if (at.body_ended_at > 0) {
    warn_at(at, line.number,
            "%sthe task body above ended at line %" PRId64
            ", so this line never runs%s%s%s; indent line %" PRId64
            " if it belongs to the body",
            start, at.body_ended_at, also, name, end, at.body_ended_at);
  } else {
    warn_at(at, line.number,
            "'%s' is indented, but in no task (no task header comes before "
            "it in this file), so it never runs%s%s%s; put a task header "
            "above it",
            line.text, also, name, end);
  }
}

// A line at the margin that reads as a misspelt statement ("tsk build",
// "Task build", "inlcude lib.tovi"). A task header is said once indented
// lines follow it, since prose at the margin may start with any word.
static void check_near_miss(Frame& at, const LoadedLine& line) {
  Words words;
  if (line.variable >= 0 || !first_word(line.text, &words)) return;
  char text[kPhraseSize];
  read_text(line, text);
  if (resembles(words.first, "task")) {
    at.near_miss_at = line.number;
    at.near_miss_said = false;
    set_text(at, &at.near_miss, text);
    char meant[kPhraseSize];
    format_into(meant, sizeof meant, "task %s", words.rest);
    set_text(at, &at.meant, meant);
  } else if (resembles(words.first, "include") && *words.rest &&
             !holds_any(words.rest, " \t")) {
    warn_at(at, line.number,
            "'%s' is no include statement: '%s' is not 'include' (keywords "
            "are lower case and spelt in full), so nothing is included; "
            "write 'include %s'",
            text, words.first, words.rest);
  }
}

static void check_margin_line(Frame& at, const LoadedLine& line) {
  const char* defined_name = nullptr;
  if (line.variable >= 0) {
    // The margin is where definitions go: only one whose name reads as a
    // command with more after it ("cmd make CC=clang") was meant to run.
    defined_name = at.load->gGlobalVariables[line.variable].name;
    BodyLine body = classify_body_line(defined_name);
    if (body.command == kCommandCount || body.glued ||
        defined_name[body.operand] == '\0') {
      return;
    }
  }
  const char* ends = line.ended_body >= 0 ? "; it ends the body of task '" : "";
  const char* task =
      line.ended_body >= 0 ? at.load->gTasks[line.ended_body].name : "";
  const char* end = line.ended_body >= 0 ? "'" : "";
  const char* also = defined_name ? "; it only defines the variable '" : "";
  const char* name = defined_name ? defined_name : "";
  const char* also_end = defined_name ? "'" : "";
  if (starts_with(line.text, "\xC2\xA0")) {
    warn_at(at, line.number,
            "'%s' starts with a no-break space, which does not indent: it is "
            "no body line and never runs%s%s%s%s%s%s; indent with spaces or "
            "TABs",
            line.text, ends, task, end, also, name, also_end);
  } else if (looks_like_body_line(line.text)) {
    warn_at(at, line.number,
            "'%s' is at the left margin, so it is no body line and never "
            "runs%s%s%s%s%s%s; indent it under its task header",
            line.text, ends, task, end, also, name, also_end);
  } else {
    check_near_miss(at, line);
  }
}

// A line that starts with a byte-order mark, as where two files were joined
// with cat: the mark does not show, but it is text, and the line is no
// statement.
static bool check_mark(Frame& at, const LoadedLine& line) {
  static const char kMark[] = "\xEF\xBB\xBF";
  if (!starts_with(line.read, kMark)) return false;
  char text[kPhraseSize];
  read_text(line, text);
  const char* meant = text + strlen(kMark);
  const char* so = "so it is none of tovi's statements";
  if (starts_with(meant, "task")) {
    so = "so it starts no task";
  } else if (starts_with(meant, "include")) {
    so = "so it includes nothing";
  } else if (line.variable >= 0) {
    so = "so the name it defines starts with the mark";
  }
  warn_at(at, line.number,
          "'%s' starts with a byte-order mark (the bytes EF BB BF, left where "
          "two files were joined), which does not show but is text, %s; "
          "remove the mark",
          meant, so);
  if (line.ended_body >= 0) at.ended_how = kEndedByMark;
  return true;
}

// Whether [from, to) leaves a quote open: the '#' at to stands in quotes.
static bool in_quotes(const char* from, const char* to) {
  char quote = '\0';
  for (const char* at = from; at < to; at++) {
    if (quote) {
      if (*at == quote) quote = '\0';
    } else if (*at == '\'' || *at == '"') {
      quote = *at;
    } else if (*at == '\\' && at + 1 < to) {
      at++;
    }
  }
  return quote != '\0';
}

// Whether the '#' that cut a line was meant as text: it is glued to a word
// on either side ("build#42", "#42", "guide#install", "$#") or stands in
// quotes. A comment starts with a blank before and after its '#'.
static bool hash_reads_as_text(const LoadedLine& line) {
  const char* hash = line.read + line.cut;
  return (line.cut > 0 && !is_whitespace(hash[-1])) ||
         (hash[1] != '\0' && !is_whitespace(hash[1])) ||
         in_quotes(line.read, hash);
}

static const char kHashStarts[] =
    "the '#' starts a comment, wherever it stands (in a word or in quotes "
    "too)";

// A print or cmd line, or a definition, that its comment cut.
static void check_hash(const Frame& at, const LoadedLine& line, Command command,
                       const char* operand) {
  if (!line.comment) return;
  char text[kPhraseSize];
  read_text(line, text);
  if (command == kCommandCount) {  // a definition
    if (!hash_reads_as_text(line)) return;
    const Variable& variable = at.load->gGlobalVariables[line.variable];
    warn_at(at, line.number,
            "%s, so the value of '%s' in '%s' is '%s'; no value can hold a "
            "bare '#' ('\\#' keeps its backslash)",
            kHashStarts, variable.name, text, variable.value);
  } else if (command == kPrint) {
    if (hash_reads_as_text(line)) {
      warn_at(at, line.number,
              "%s, so '%s' prints '%s'; no print line can write a bare '#' "
              "('\\#' writes its backslash too)",
              kHashStarts, text, operand);
    } else if (ends_in_blank(operand)) {
      warn_at(at, line.number,
              "'%s' prints '%s', with the blanks before its comment; put the "
              "comment on a line of its own",
              text, operand);
    }
  } else if (command == kCmd && hash_reads_as_text(line)) {
    if (line.cut > 0 && line.read[line.cut - 1] == '$') {
      warn_at(at, line.number,
              "%s, so '%s' runs '%s'; the shell's $# cannot be written in a "
              "cmd line",
              kHashStarts, text, operand);
    } else if (interpreter_is_sh()) {
      warn_at(at, line.number,
              "%s, so '%s' runs '%s'; write a '#' for the command as \\# "
              "outside quotes (sh takes the backslash away)",
              kHashStarts, text, operand);
    } else {
      warn_at(at, line.number,
              "%s, so '%s' runs '%s'; no '#' can reach a command here (cmd "
              "keeps the backslash of \\#)",
              kHashStarts, text, operand);
    }
  }
}

// "${NAME}", which sh reads and tovi does not: said at the end if NAME is
// one of the file's variables.
static void check_braces(const Frame& at, const LoadedLine& line,
                         const char* operand, bool in_command) {
  const char* open = strchr(operand, '$');
  while (open && open[1] != '{') open = strchr(open + 1, '$');
  if (!open) return;
  const char* close = strchr(open + 2, '}');
  if (!close || close == open + 2 || close - open - 2 >= VAR_NAME_SIZE) return;
  char name[VAR_NAME_SIZE];
  format_into(name, static_cast<size_t>(close - open - 2) + 1, "%s", open + 2);
  size_t warning =
      keep(*at.check, at.path, line.number, nullptr, Kept::kAwaiting);
  await(at, Awaited::kBraces, warning, name, 0, in_command);
}

// A cmd line: what the runner and the interpreter will make of it.
static void check_command(const Frame& at, const LoadedLine& line,
                          const char* operand) {
  char text[kPhraseSize];
  read_text(line, text);
  if (*operand == '\0') {
    warn_at(at, line.number,
            "'%s' alone runs an empty command, which does nothing and "
            "succeeds; give it the command to run",
            text);
    return;
  }
  Words words;
  if (first_word(operand, &words) && !holds_any(operand, "&|;")) {
    static const char* const kFolder[] = {"cd", "chdir", "pushd"};
    static const char* const kState[] = {"export", "set", "unset", "source"};
    const char* changes = nullptr;
    const char* next = nullptr;
    for (const char* word : kFolder) {
      if (strcmp(words.first, word) != 0) continue;
      changes = "the folder";
      next = "the next command runs where tovi started";
    }
    for (const char* word : kState) {
      if (strcmp(words.first, word) != 0) continue;
      changes = "the variables and settings";
      next = "the next command does not see them";
    }
    if (changes) {
      warn_at(at, line.number,
              "'%s' changes %s of its own shell only, which ends with this "
              "line: %s; join the commands in one line: cmd %s && ...",
              text, changes, next, operand);
    }
  }
  // A line that ends in the interpreter's continuation, which joins no
  // line here: each cmd line is a command of its own.
  char joins = interpreter_is_sh() ? '\\' : '^';
  size_t length = strlen(operand), ending = 0;
  while (ending < length && operand[length - 1 - ending] == joins) ending++;
  if (ending % 2 == 1) {
    warn_at(at, line.number,
            "'%s' ends in '%s', which joins no line here: the next line is "
            "not part of the command, since each cmd line runs on its own; "
            "write the whole command on one line",
            text, interpreter_is_sh() ? "\\" : "^");
  }
}

static void remember_call(const Frame& at, size_t warning, const char* name) {
  Kept& kept = at.check->kept[warning];
  if (kept.state == Kept::kSaid) kept.state = Kept::kTentative;
  await(at, Awaited::kCall, warning, name, 0, false);
}

// A command whose stored text still holds a reference: the runner expands
// it once more as it runs (a value brought the "$(" in). The variables it
// then sees are those of the whole load; a name defined so far keeps its
// value, since the first definition wins.
static void check_second_expansion(const Frame& at, const LoadedLine& line) {
  const char* command = line.stored + line.body.operand;
  if (!find_reference(command)) return;
  size_t warning =
      keep(*at.check, at.path, line.number, nullptr, Kept::kAwaiting);
  await(at, Awaited::kSecondExpansion, warning, line.stored, line.body.operand,
        false);
}

static void check_exit(const Frame& at, const LoadedLine& line,
                       const char* operand) {
  if (!*operand) return;
  ExitCode code = read_exit_code(operand);
  int seen = status_as_seen(code.code);
  if (code.kind != kWholeNumber) {
    warn_at(at, line.number,
            "exit code '%s' is %s: the run ends with status %d", operand,
            code.kind == kOutOfRange ? "out of range" : "not a whole number",
            seen);
  } else if (seen != code.code) {
    warn_at(at, line.number,
            "exit code '%s' is beyond 0 to 255, and the system keeps only "
            "the low 8 bits of a status: the run ends with status %d%s; use "
            "a code from 0 to 255",
            operand, seen, seen == 0 ? ", which reads as success" : "");
  }
}

// A definition made in a task body: made as the file loads, for every
// task, and never a step of the task it stands in.
static void check_body_definition(const Frame& at, const LoadedLine& line,
                                  const char* task) {
  const Variable& variable = at.load->gGlobalVariables[line.variable];
  char text[kPhraseSize], never[kPhraseSize] = "";
  read_text(line, text);
  for (int i = 0; i < line.variable; i++) {
    if (strcmp(at.load->gGlobalVariables[i].name, variable.name) != 0) continue;
    char where[kPhraseSize];
    place_of(at.check->defined_at[i], at.path, where);
    format_into(never, sizeof never,
                "; '%s' is defined before it (%s), and the first definition "
                "wins, so this one is never used",
                variable.name, where);
    break;
  }
  warn_at(at, line.number,
          "'%s' is a definition, made as the file loads, for every task: it "
          "is no step of task '%s'%s; define variables above the task "
          "headers",
          text, task, never);
}

static void check_body_line(Frame& at, const LoadedLine& line) {
  const char* task = at.load->gTasks[line.task].name;
  const char* stored = line.stored;
  const char* defined_name = line.variable >= 0
                                 ? at.load->gGlobalVariables[line.variable].name
                                 : nullptr;
  // Empty lines and comments keep a body open; an include line that joined
  // the body has had its own warning.
  if (*stored == '\0' || starts_with(stored, "include")) return;
  if (at.exit_at > 0) {
    char text[kPhraseSize];
    read_text(line, text);
    warn_at(at, line.number,
            "'%s' comes after the exit at line %" PRId64
            " in task '%s', so it never runs%s%s%s",
            text, at.exit_at, task,
            defined_name ? "; it only defines the variable '" : "",
            defined_name ? defined_name : "", defined_name ? "'" : "");
    return;
  }
  const BodyLine& body = line.body;
  if (body.command == kCommandCount) {
    if (defined_name) {
      check_body_definition(at, line, task);
      return;
    }
    Words words;
    const char* like =
        first_word(stored, &words) ? resembled_command(words.first) : nullptr;
    char note[kPhraseSize] = "";
    if (like) {
      format_into(
          note, sizeof note, " ('%s' looks like '%s'%s)", words.first, like,
          same_but_case(words.first, like) ? ": commands are lower case" : "");
    }
    warn_at(at, line.number,
            "'%s' is none of print, call, cmd and exit: it is skipped when "
            "task '%s' runs%s",
            stored, task, note);
    return;
  }
  char operand[kPhraseSize], does[kPhraseSize];
  take_operand(stored, body, operand);
  // What followed the word before a definition cut the line decides
  // whether it was glued ("print=x" is stored as "print").
  BodyLine original = classify_body_line(line.text);
  if (original.command == body.command && original.glued) {
    describe(body.command, operand, does);
    Words words;
    const char* keyword = kCommandWords[body.command];
    // A word too long to be a slip of the keyword is glued to it.
    size_t suffix = first_word(line.text, &words)
                        ? strlen(words.first) - strlen(keyword)
                        : sizeof words.first;
    if (defined_name) {
      warn_at(at, line.number,
              "'%s' defines the variable '%s' and also %s when task '%s' "
              "runs (a command needs no blank after it); define variables "
              "outside task bodies",
              line.text, defined_name, does, task);
    } else if (suffix <= 2) {
      // "printf", "exits": the keyword misspelt rather than glued.
      warn_at(at, line.number,
              "'%s' %s when task '%s' runs: '%s' is no command, but starts "
              "with '%s' (a command needs no blank after it); write '%s%s%s' "
              "if that is meant",
              stored, does, task, words.first, keyword, keyword,
              *words.rest ? " " : "", words.rest);
    } else {
      warn_at(at, line.number,
              "'%s' %s when task '%s' runs (a command needs no blank after "
              "it); write '%s %s' if that is meant",
              stored, does, task, keyword, operand);
    }
    if (body.command == kExit) at.exit_at = line.number;
    return;  // that says what the line does
  }
  switch (body.command) {
    case kCall:
      if (ends_in_blank(operand)) {
        warn_at(at, line.number,
                "the called name '%s' ends in blanks, which belong to it "
                "(also those before a comment): only a task whose name ends "
                "in the same blanks is found",
                operand);
      }
      remember_call(at,
                    warn_at(at, line.number,
                            "no task is named '%s': when task '%s' runs, "
                            "this call says so, and the run fails",
                            operand, task),
                    operand);
      break;
    case kExit:
      check_exit(at, line, operand);
      at.exit_at = line.number;
      break;
    case kCmd:
      check_command(at, line, operand);
      check_hash(at, line, kCmd, operand);
      check_second_expansion(at, line);
      check_braces(at, line, operand, true);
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
          warn_at(at, line.number,
                  "cmd /C takes the first and the last '\"' off a command "
                  "that starts with '\"' and holds more: this line runs "
                  "'%s'; quote the whole command: cmd \"%s\"",
                  runs, operand);
        }
      }
      break;
    case kPrint:
      check_hash(at, line, kPrint, operand);
      check_braces(at, line, operand, false);
      break;
    case kCommandCount:
      break;
  }
}

// Every definition: what its name and value really are, and whether it is
// ever used.
static void check_definition(const Frame& at, const LoadedLine& line) {
  const Variable& variable = at.load->gGlobalVariables[line.variable];
  char text[kPhraseSize];
  read_text(line, text);
  size_t length = strlen(variable.name);
  char last = variable.name[length - 1];
  if (strchr(":?+!", last)) {
    // make's ":=", "?=", "+=" and "!=": tovi's '=' has no such forms, and
    // what comes before it is all name.
    char meant[VAR_NAME_SIZE];
    format_into(meant, sizeof meant, "%s", variable.name);
    meant[length - 1] = '\0';
    trim_right(meant);
    static const struct {
      char last;
      const char* says;  // of the name meant and the value
    } kMakeForms[] = {
        {':', "(':=' is make's); write '%s = %s'"},
        {'?',
         "(make's '?='): in tovi the first definition wins, so '%s = %s' "
         "already gives a default that a definition above it overrides; "
         "write that"},
        {'+',
         "(make's '+='): tovi cannot add to a value, since the first "
         "definition wins; define the whole value once"},
        {'!',
         "(make's '!='): tovi's values are text, never a command's output"},
    };
    char says[kPhraseSize] = "";
    for (const auto& form : kMakeForms) {
      if (form.last == last) {
        format_into(says, sizeof says, form.says, meant, variable.value);
      }
    }
    warn_at(at, line.number, "'%s' defines a variable named '%s', not '%s' %s",
            text, variable.name, meant, says);
    return;
  }
  if (ends_in_blank(variable.value)) {
    warn_at(at, line.number,
            "the value of '%s' ends in blanks, which belong to it (also "
            "those before a comment): $(%s) inserts them",
            variable.name, variable.name);
  }
  check_hash(at, line, kCommandCount, nullptr);
  if (line.stored) return;  // a body's definition has said all it needs
  for (int i = 0; i < line.variable; i++) {
    const Variable& earlier = at.load->gGlobalVariables[i];
    if (strcmp(earlier.name, variable.name) != 0) continue;
    const Place& first = at.check->defined_at[i];
    // A definition inside an included file that one above its include
    // statement overrides is the way to override it.
    bool same_file = first.path == at.path && first.depth == line.depth;
    if ((line.depth == 0 || same_file) &&
        strcmp(earlier.value, variable.value) != 0) {
      char where[kPhraseSize];
      place_of(first, at.path, where);
      warn_at(at, line.number,
              "'%s' defines '%s' again, but the first definition wins (%s, "
              "'%s'): this one is never used; %s",
              text, variable.name, where, earlier.value,
              same_file ? "remove one of them"
                        : "to override an included definition, define it "
                          "above the include statement");
    }
    break;
  }
}

// ---- The listener -----------------------------------------------------------

static void file_started(Listener* self, const LoadedFile& file) {
  Check& c = *reinterpret_cast<Check*>(self);
  if (!make_room(&c.paths, &c.path_room, c.path_count)) {
    run_err(c.load, kNoMemory);
  }
  const LoadedPath* before = nullptr;
  for (size_t i = 0; i < c.path_count && file.depth > 0; i++) {
    if (c.paths[i].depth > 0 && strcmp(c.paths[i].path, file.path) == 0) {
      before = &c.paths[i];
      break;
    }
  }
  Frame& including = c.frames[file.depth > 0 ? file.depth - 1 : 0];
  if (before && !c.quiet_from) {
    char where[kPhraseSize];
    place_of({before->including_path, before->including_line, 0},
             including.path, where);
    warn_at(including, file.including_line,
            "'%s' loads '%s' a second time (%s loaded it first): its tasks "
            "are defined twice, and what it defines now is never used; "
            "include it once",
            including.include_text ? including.include_text : "", file.path,
            where);
  }
  char* path = copy_of(c, file.path);
  c.paths[c.path_count++] = {path, file.depth,
                             file.depth > 0 ? including.path : nullptr,
                             file.including_line};
  if (before && !c.quiet_from) c.quiet_from = file.depth;
  Frame& frame = c.frames[file.depth];
  frame = {};
  frame.check = &c;
  frame.load = c.load;
  frame.path = path;
  frame.task_before_include = -1;
}

// Said when the next line shows what a pending line was.
static void settle_pending(Frame& at, const LoadedLine& line) {
  bool blank = line.kind == kBlankLine;
  if (at.commented_header_at > 0 && !blank) {
    if (line.kind == kBodyLine && line.task == at.commented_task) {
      warn_at(at, at.commented_header_at,
              "'%s' is a comment, not a task header: the indented lines "
              "below it join the body of task '%s' and run with it; comment "
              "them out as well",
              at.commented_header, at.load->gTasks[line.task].name);
    }
    at.commented_header_at = 0;
  }
  if (at.near_miss_at > 0 && !blank && line.number > at.near_miss_at) {
    bool stray = line.kind == kStrayLine ||
                 (line.kind == kDefinitionLine && line.indented);
    Words words;
    if (!stray) {
      at.near_miss_at = 0;
    } else if (!at.near_miss_said && first_word(at.near_miss, &words)) {
      warn_at(at, at.near_miss_at,
              "'%s' is no task header: '%s' is not 'task' (keywords are "
              "lower case and spelt in full), so the indented lines below it "
              "belong to no task; write '%s'",
              at.near_miss, words.first, at.meant);
      at.near_miss_said = true;
    }
  }
}

// A comment inside a body that reads as a task header ("# task deploy").
// At the left margin: a comment that describes a step is indented with it.
static void note_commented_header(Frame& at, const LoadedLine& line) {
  if (!line.comment || !line.stored || line.cut != 0) return;
  const char* text = line.read + line.cut + 1;
  while (*text == '#' || is_whitespace(*text)) text++;
  Words words;
  if (!first_word(text, &words) || strcmp(words.first, "task") != 0 ||
      !*words.rest) {
    return;
  }
  char read[kPhraseSize];
  read_text(line, read);
  at.commented_header_at = line.number;
  set_text(at, &at.commented_header, read);
  at.commented_task = line.task;
}

static void line_loaded(Listener* self, const LoadedLine& line) {
  Frame& at = reinterpret_cast<Check*>(self)->frames[line.depth];
  settle_pending(at, line);
  if (line.ended_body >= 0) {
    at.body_ended_at = line.number;
    at.ended_how = kEndedByLine;
    at.joined_at = 0;
    at.exit_at = 0;
  }
  if (line.variable >= 0) {
    at.check->defined_at[line.variable] = {at.path, line.number, line.depth};
  }
  if (check_mark(at, line)) return;
  switch (line.kind) {
    case kTaskHeader:
      at.joined_at = 0;
      at.exit_at = 0;
      at.near_miss_at = 0;
      check_task_header(at, line);
      break;
    case kIncludeLine:
      at.task_before_include = line.task;
      check_include(at, line);
      break;
    case kBlankLine:
      note_commented_header(at, line);
      break;
    case kBodyLine:
      if (at.joined_at) {
        warn_at(at, line.number,
                "'%s' joins the body of task '%s', which the file included at "
                "line %" PRId64
                " left open, and runs with it; end that file with a line at "
                "the left margin that is no comment",
                line.text, at.load->gTasks[line.task].name, at.joined_at);
        at.joined_at = 0;  // once is enough
      }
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
  if (line.variable >= 0) check_definition(at, line);
}

static void file_ended(Listener* self, const LoadedFile& file) {
  Check& c = *reinterpret_cast<Check*>(self);
  Frame& frame = c.frames[file.depth];
  if (file.stopped_early && file.stop_in_utf16) {
    warn_at(frame, file.stop_line,
            "a NUL byte ends the text here, and the bytes around it read as "
            "UTF-16 without a byte-order mark: tovi reads UTF-16 only after "
            "one (FF FE or FE FF); save the file as UTF-8, or as UTF-16 with "
            "its mark");
  } else if (file.stopped_early) {
    warn_at(frame, file.stop_line,
            "%s ends the text here: tovi reads nothing after it; remove that "
            "byte if the rest belongs to the file",
            file.stop == '\0' ? "a NUL byte" : "a Ctrl-Z byte (0x1A)");
  }
  set_text(frame, &frame.include_text, nullptr);
  set_text(frame, &frame.commented_header, nullptr);
  set_text(frame, &frame.near_miss, nullptr);
  set_text(frame, &frame.meant, nullptr);
  if (c.quiet_from == file.depth) c.quiet_from = 0;
  if (file.depth == 0) return;
  Frame& including = c.frames[file.depth - 1];
  // The including file goes on in the state that this one left.
  if (file.task >= 0) {
    including.joined_at = file.including_line;
  } else if (including.task_before_include >= 0) {
    including.body_ended_at = file.including_line;
    including.ended_how = kEndedByInclude;
    including.exit_at = 0;
  }
}

// The lines that change nothing and still may be a trap: an indented line
// outside a body; and one at the left margin that starts like a command, a
// keyword in capitals ("Task", "Include"), a no-break space or a
// byte-order mark. (A lower-case 't' or 'i' reaches the pipeline anyway.)
static bool hears(Listener*, const char* start, const char* end) {
  if (start == end) return false;
  if (*start == ' ' || *start == '\t') {
    while (start < end && is_whitespace(*start)) start++;
    return start < end && *start != '#';
  }
  if (*start == 'T' || *start == 'I') {
    // Most such lines are prose ("The ..."): only a word spelt with the
    // keyword's own letters can be a slip of it.
    const char* keyword = *start == 'T' ? "task" : "include";
    size_t length = 0;
    while (start + length < end && !is_whitespace(start[length])) {
      if (!strchr(keyword, lower(start[length]))) return false;
      length++;
    }
    return length + 1 >= strlen(keyword) && length <= strlen(keyword) + 1;
  }
  switch (*start) {
    case 'p':
    case 'c':
    case 'e':
    case '\xC2':
    case '\xEF':
      return true;
    default:
      return false;
  }
}

// A line error that the load went past: kept in the order of the lines,
// among the warnings.
static void keep_failure(Listener* self, const Failure& failure) {
  Check& c = *reinterpret_cast<Check*>(self);
  char* message = check_failure_message(failure);
  if (!message) run_err(c.load, kNoMemory);
  // Its file's path is the check's copy, which outlives the load.
  const char* path = failure.path;
  for (size_t i = c.path_count; i-- > 0;) {
    if (strcmp(c.paths[i].path, failure.path) == 0) {
      path = c.paths[i].path;
      break;
    }
  }
  size_t kept = keep(c, path, failure.line, message, Kept::kSaid);
  c.kept[kept].error = true;
  c.kept[kept].state = Kept::kSaid;  // in a file included twice too
}

// ---- Beginning and end ------------------------------------------------------

static void forget_awaited(Check& c) {
  for (size_t i = 0; i < c.awaited_count; i++) free(c.awaited[i].text);
  free(c.awaited);
  c.awaited = nullptr;
  c.awaited_count = c.awaited_room = 0;
}

void end_check(Check* check) {
  if (!check) return;
  Check& c = *check;
  forget_awaited(c);
  for (size_t i = 0; i < c.kept_count; i++) free(c.kept[i].message);
  free(c.kept);
  for (size_t i = 0; i < c.path_count; i++) free(c.paths[i].path);
  free(c.paths);
  for (Frame& frame : c.frames) {
    free(frame.include_text);
    free(frame.commented_header);
    free(frame.near_miss);
    free(frame.meant);
  }
  free(check);
}

Check* start_check(Load* load) {
  Check* check = static_cast<Check*>(calloc(1, sizeof(Check)));
  if (!check) return nullptr;
  check->listener = {hears, file_started, line_loaded, file_ended,
                     keep_failure};
  check->load = load;
  for (Frame& frame : check->frames) {
    frame.check = check;
    frame.load = load;
  }
  return check;
}

Listener* check_listener(Check* check) { return &check->listener; }

// The index of name's first definition, which a reference uses, or -1.
static int first_definition(const Load* load, const char* name) {
  for (int i = 0; i < load->gGlobalVarsCount; i++) {
    if (strcmp(load->gGlobalVariables[i].name, name) == 0) return i;
  }
  return -1;
}

// What the runner's second expansion of a command line comes to, now that
// every variable it can see is known: a message when the run fails there,
// or takes a value from a definition that the line came before; nullptr
// when neither.
static char* judge_second_expansion(const Check& c, const Awaited& awaited,
                                    bool* said) {
  const char* command = awaited.text + awaited.operand;
  char runs[LINE_SIZE];
  Expansion expansion;
  const char* fails = nullptr;
  switch (expand_text(c.load, command, runs, &expansion, nullptr)) {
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
  char start[kPhraseSize];
  format_into(start, sizeof start, kAgain, awaited.text);
  if (fails) {
    return message_of("%s, and the run fails there with '%s'", start, fails);
  }
  for (const char* ref = find_reference(command); ref;) {
    const char* close = strchr(ref + 2, ')');
    char name[VAR_NAME_SIZE];
    format_into(name, static_cast<size_t>(close - ref - 2) + 1, "%s", ref + 2);
    int defined = first_definition(c.load, name);
    if (defined >= awaited.variables_before) {
      return message_of(
          "%s, with $(%s) from %s:%" PRId64
          ", further down: it runs '%s'; define the variable above this line "
          "if that is meant",
          start, name, c.defined_at[defined].path, c.defined_at[defined].line,
          runs);
    }
    ref = find_reference(close + 1);
  }
  *said = false;
  return nullptr;
}

static char* judge_braces(const Check& c, const Awaited& awaited, bool* said) {
  *said = first_definition(c.load, awaited.text) >= 0;
  if (!*said) return nullptr;
  const char* name = awaited.text;
  if (!awaited.in_command) {
    return message_of(
        "'${%s}' is no reference, and this line prints it as it stands: tovi "
        "writes a reference as $(%s)",
        name, name);
  }
  return message_of(
      "'${%s}' is no reference to tovi's '%s': %s; tovi writes a reference "
      "as $(%s)",
      name, name,
      interpreter_is_sh() ? "sh takes ${...} from the environment, which does "
                            "not hold tovi's variables"
                          : "cmd passes ${...} on as it stands",
      name);
}

// Keeps only what is said, in order, so that each warning is had at once
// by its index.
static void settle(Check& c) {
  size_t said = 0;
  for (size_t i = 0; i < c.kept_count; i++) {
    if (c.kept[i].state == Kept::kSaid) {
      c.kept[said++] = c.kept[i];
    } else {
      free(c.kept[i].message);
    }
  }
  c.kept_count = said;
}

void finish_check(Check* check) {
  Check& c = *check;
  for (size_t i = 0; i < c.awaited_count; i++) {
    const Awaited& awaited = c.awaited[i];
    Kept& kept = c.kept[awaited.warning];
    if (kept.state == Kept::kDropped) continue;  // in a quiet include
    bool said = false;
    switch (awaited.kind) {
      case Awaited::kCall:
        said = is_task(c.load, awaited.text) < 0;
        break;
      case Awaited::kSecondExpansion:
        kept.message = judge_second_expansion(c, awaited, &said);
        if (said && !kept.message) run_err(c.load, kNoMemory);
        break;
      case Awaited::kBraces:
        kept.message = judge_braces(c, awaited, &said);
        if (said && !kept.message) run_err(c.load, kNoMemory);
        break;
    }
    kept.state = said ? Kept::kSaid : Kept::kDropped;
  }
  forget_awaited(c);
  settle(c);
}

void abandon_check(Check* check) {
  Check& c = *check;
  for (size_t i = 0; i < c.kept_count; i++) {
    if (c.kept[i].state != Kept::kSaid) c.kept[i].state = Kept::kDropped;
  }
  forget_awaited(c);
  settle(c);
}

int check_warning_count(const Check* check) {
  return static_cast<int>(check->kept_count);
}

CheckWarning check_warning(const Check* check, int index) {
  const Kept& kept = check->kept[index];
  return {kept.path, kept.line, kept.message, kept.error};
}

int print_check_report(const Check* check) {
  for (size_t i = 0; i < check->kept_count; i++) {
    const Kept& kept = check->kept[i];
    out("%s:%" PRId64 ": %s: %s\n", kept.path, kept.line,
        kept.error ? "error" : "warning", kept.message);
  }
  return static_cast<int>(check->kept_count);
}

char* check_failure_message(const Failure& failure) {
  switch (failure.kind) {
    case Failure::kCannotOpen:
      return message_of(
          "Couldn't open %s: %s", failure.path,
          failure.reason ? failure.reason : strerror(failure.error));
    case Failure::kCannotRead:
      return message_of("Couldn't read %s: %s", failure.path,
                        strerror(failure.error));
    default:
      break;
  }
  // The run's messages end in their own line break; a report's line has
  // one of its own.
  char message[kPhraseSize];
  format_into(message, sizeof message, "%s", failure.message);
  size_t length = strlen(message);
  if (length > 0 && message[length - 1] == '\n') message[length - 1] = '\0';
  if (failure.reason) {
    // An include that could not be opened: which, and why.
    if (length > 1 && message[length - 2] == '.') message[length - 2] = '\0';
    return message_of("%s '%s': %s", message, failure.detail, failure.reason);
  }
  if (!failure.detail) return message_of("%s", message);
  // An undefined variable: named, and in a cmd line, sh's own "$(...)"
  // is what was probably meant.
  bool in_command = failure.text && interpreter_is_sh() &&
                    classify_body_line(failure.text).command == kCmd;
  if (in_command) {
    return message_of(
        "%s '%s'; in a cmd line, write sh's command substitution with "
        "backticks: `%s`",
        message, failure.detail, failure.detail);
  }
  return message_of("%s '%s'", message, failure.detail);
}

void say_check_failure(Load* load, const Failure& failure) {
  // The load's listener is the check's.
  Check* check = reinterpret_cast<Check*>(load->listener);
  if (check) {
    abandon_check(check);
    print_check_report(check);
  }
  char* message = check_failure_message(failure);
  const char* path = failure.path ? failure.path : gProgName;
  // With no memory left for the words, the run's own message still says
  // what failed (it ends in its own line break).
  const char* said = message           ? message
                     : failure.message ? failure.message
                                       : "out of memory\n";
  const char* end = message ? "\n" : "";
  if (failure.line > 0) {
    out("%s:%" PRId64 ": error: %s%s", path, failure.line, said, end);
  } else {
    out("%s: error: %s%s", path, said, end);
  }
  free(message);
  terminate(-1);
}
