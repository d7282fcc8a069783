// check.cpp: the warnings of tovi --check, one for each trap of the task
// file format that a line falls into, worked out from what the loader
// tells of each line.
#include "check.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "text.h"
#include "traps.h"
#include "variables.h"

// Room for a phrase that quotes a line, perhaps more than once.
constexpr size_t kPhraseSize = 2 * LINE_SIZE;

// ---- The warnings kept ----------------------------------------------------

struct Kept {
  const char* path;
  int64_t line;
  char* message;
  bool error;  // a line error that the load went past
  Trap trap;   // kTrapCount for an error
  // The mechanical fix, if it has one: the bytes [fix_column, fix_column +
  // fix_length) of the line as read, to be replaced with fix_text.
  int fix_column, fix_length;
  char* fix_text;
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
  int include_indent;  // its line's blanks before it; -1: expanded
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
  int near_miss_column;  // of its first word, in the line as read
  bool near_miss_said;
  char* near_miss;
  char* meant;
  // The exit with status 0 that ends the body being collected (its index
  // in the check's exits, plus 1), 0 when none.
  size_t zero_exit;
  // This file's definitions outside bodies: how many; how many a file that
  // includes it made first (as an override does); how many an earlier
  // file made first with the same value, and with another value (the
  // first such, as a message quotes it).
  int definitions, overridden, same_again, lost;
  int lost_variable;
  char* lost_text;
  // Allow comments: the warnings allowed for the line after allow_line,
  // and whether a statement has come yet (before one, they hold for the
  // whole file).
  uint64_t allow_mask;
  int64_t allow_line;
  bool seen_statement;
  // The file of the last include statement as it would be read from this
  // file's folder, when it is there and not the one read.
  char* nearby;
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

// An exit with status 0 at the end of a task's body: a trap if the task is
// ever called.
struct ZeroExit {
  int task;
  const char* path;
  int64_t line;
  int read_length;
  char* text;
  bool followed;   // lines come after it in the body, said apart
  size_t warning;  // kept in waiting
};

// A call, for the exits above: who calls, and where.
struct CallMade {
  int caller;
  char* callee;
  const char* path;
  int64_t line;
};

// Warnings allowed by a comment: on one line, or (line 0) in a whole file.
struct Allowed {
  const char* path;
  int64_t line;
  uint64_t mask;
};
static_assert(kTrapCount <= 64, "an allow mask holds every trap");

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
  int column;            // kBraces: of "${" in the line as read, or -1
  char* line;            // kBraces: the line, as a message quotes it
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
  ZeroExit* exits;
  size_t exit_count, exit_room;
  CallMade* calls;
  size_t call_count, call_room;
  Allowed* allowed;
  size_t allowed_count, allowed_room;
  // Where relative include paths are read from, as messages say it:
  // nullptr for the working folder.
  const char* folder;
  // The variables defined before the load, on the command line: they
  // override the file's definitions, as they are meant to.
  int given;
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
  c.kept[c.kept_count] = {
      path,  line,       message,
      false, kTrapCount, 0,
      0,     nullptr,    c.quiet_from ? Kept::kDropped : state};
  return c.kept_count++;
}

// A warning of the row trap, its message made of the row's format and the
// words given. (The row comes as an int: va_start takes no enum.)
static size_t warn_at(const Frame& at, int64_t line, int trap, ...) {
  va_list args;
  va_start(args, trap);
  char* message = format_new(kTrapRows[trap].message, args);
  va_end(args);
  if (!message) run_err(at.check->load, kNoMemory);
  size_t kept = keep(*at.check, at.path, line, message, Kept::kSaid);
  at.check->kept[kept].trap = static_cast<Trap>(trap);
  return kept;
}

// The message of a warning kept in waiting, once the whole load is known.
static char* message_for(Kept& kept, int trap, ...) {
  va_list args;
  va_start(args, trap);
  char* message = format_new(kTrapRows[trap].message, args);
  va_end(args);
  kept.trap = static_cast<Trap>(trap);
  return message;
}

// The edit that mends a warning: the bytes [column, column + length) of its
// line, as read, become text.
static void fix_with(const Frame& at, size_t warning, int column, int length,
                     const char* text);

// The same for the first place where part stands in the line as read; none
// when it does not (expansion made it).
static void fix_found(const Frame& at, const LoadedLine& line, size_t warning,
                      const char* part, const char* text) {
  const char* found = strstr(line.read, part);
  if (!found) return;
  fix_with(at, warning, static_cast<int>(found - line.read),
           static_cast<int>(strlen(part)), text);
}

static void fix_with(const Frame& at, size_t warning, int column, int length,
                     const char* text) {
  Kept& kept = at.check->kept[warning];
  kept.fix_column = column;
  kept.fix_length = length;
  kept.fix_text = copy_of(*at.check, text);
}

static size_t await(const Frame& at, Awaited::Kind kind, size_t warning,
                    const char* text, size_t operand, bool in_command) {
  Check& c = *at.check;
  if (!make_room(&c.awaited, &c.awaited_room, c.awaited_count)) {
    run_err(c.load, kNoMemory);
  }
  c.awaited[c.awaited_count++] = {
      kind,       warning, copy_of(c, text), operand, c.load->gGlobalVarsCount,
      in_command, -1,      nullptr};
  return c.awaited_count - 1;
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
// the same file, "FILE:N" in another, "the command line" for a
// definition given there.
static void place_of(const Place& place, const char* here, char* where) {
  if (!place.path) {
    format_into(where, kPhraseSize, "the command line");
  } else if (place.path == here) {
    format_into(where, kPhraseSize, "line %" PRId64, place.line);
  } else {
    format_into(where, kPhraseSize, "%s:%" PRId64, place.path, place.line);
  }
}

// ---- The traps, line by line ----------------------------------------------

// The fix that writes name in place of the name a line names (a header's,
// a call's), up to its comment: blanks before the comment belong to it.
static void fix_name(const Frame& at, const LoadedLine& line, size_t warning,
                     const char* name) {
  int end = line.comment ? line.cut : line.name.end;
  fix_with(at, warning, line.name.start, end - line.name.start, name);
}

// Habits of other task runners in a header's name: make's prerequisites
// ("test: build lint") and a description after the name ("lint - style
// checks", "lint (style checks)"). Whether one was said.
static bool check_name_habits(const Frame& at, const LoadedLine& line,
                              const char* name) {
  Words words;
  if (line.reference_count > 0 || !first_word(name, &words) || !*words.rest) {
    return false;  // a name that references made is meant as it is
  }
  char first[sizeof words.first];
  format_into(first, sizeof first, "%s", words.first);
  size_t length = strlen(first);
  char rest[TASK_NAME_SIZE];
  format_into(rest, sizeof rest, "%s", words.rest);
  trim_right(rest);
  if (length > 1 && first[length - 1] == ':') {
    first[length - 1] = '\0';
    // The calls that would run the prerequisites first.
    char calls[kPhraseSize] = "";
    size_t used = 0;
    Words each;
    for (const char* word = rest; first_word(word, &each); word = each.rest) {
      used += format_into(calls + used, sizeof calls - used, "%s'call %s'",
                          used ? ", " : "", each.first);
    }
    fix_name(at, line,
             warn_at(at, line.number, kTaskPrerequisites, name, first, rest,
                     first, calls),
             first);
    return true;
  }
  // A description stands after a dash or a bar of its own, or in
  // brackets; other words may be meant as part of the name.
  const char* description = rest;
  Words separator;
  first_word(rest, &separator);
  bool dashes = strspn(separator.first, "-") == strlen(separator.first);
  if (dashes || strcmp(separator.first, "|") == 0 ||
      strcmp(separator.first, "\xE2\x80\x93") == 0 ||  // en dash
      strcmp(separator.first, "\xE2\x80\x94") == 0) {  // em dash
    description = separator.rest;
  } else if (*rest == '(' && rest[strlen(rest) - 1] == ')') {
    description = rest + 1;
  } else {
    return false;
  }
  char said[TASK_NAME_SIZE];
  format_into(said, sizeof said, "%s", description);
  size_t end = strlen(said);
  if (end > 0 && *rest == '(' && said[end - 1] == ')') said[end - 1] = '\0';
  fix_name(at, line,
           warn_at(at, line.number, kTaskDescription, name, first, first, said),
           first);
  return true;
}

static void check_task_header(const Frame& at, const LoadedLine& line) {
  const char* name = at.load->gTasks[line.task].name;
  if (line.glued) warn_at(at, line.number, kTaskGlued, line.text, name);
  if (*name == '\0') warn_at(at, line.number, kTaskEmpty);
  char trimmed[TASK_NAME_SIZE];
  format_into(trimmed, sizeof trimmed, "%s", name);
  trim_right(trimmed);
  size_t length = strlen(trimmed);
  if (length > 0 && trimmed[length - 1] == ':') {
    // make's "target:"; a ':' inside a name ("build:css") is a name.
    trimmed[length - 1] = '\0';
    trim_right(trimmed);
    fix_name(at, line,
             warn_at(at, line.number, kTaskColon, name, trimmed, trimmed),
             trimmed);
  } else if (!check_name_habits(at, line, name) && ends_in_blank(name)) {
    fix_name(at, line, warn_at(at, line.number, kTaskBlanks, name, trimmed),
             trimmed);
  }
  if (is_task(at.load, name) < line.task) {
    warn_at(at, line.number, kTaskTwice, name);
  }
}

// Whether two folder names are the same folder, as far as their text
// tells.
static bool same_folder(const char* a, size_t a_length, const char* b) {
  size_t b_length = strlen(b);
  while (a_length > 1 && strchr("/\\", a[a_length - 1])) a_length--;
  while (b_length > 1 && strchr("/\\", b[b_length - 1])) b_length--;
  return a_length == b_length && memcmp(a, b, a_length) == 0;
}

static bool is_absolute(const char* path) {
  return path[0] == '/' || path[0] == '\\' ||
         (path[0] && path[1] == ':' && strchr("/\\", path[2]));
}

// Whether the load can read path, as an include from the file of key
// would: through the resolver when there is one.
static bool can_read(const Load* load, const char* path, const char* key) {
  if (!load->resolver) return is_regular_file(path);
  Resolved resolved = load->resolver->resolve(load->resolver, path, key);
  switch (resolved.how) {
    case Resolved::kText:
      return true;
    case Resolved::kReadPath:
      return is_regular_file(resolved.path);
    default:
      return false;
  }
}

// The folder relative include paths are read from, as messages say it.
static void folder_of_load(const Check& c, char* folder, size_t size) {
  if (c.folder) {
    format_into(folder, size, "%s", c.folder);
  } else if (!working_folder(folder, size)) {
    format_into(folder, size, ".");
  }
}

// The include path written from the folder of the file at including_path
// (depth), when that file stands in another folder than the one the load
// reads from and the load could read it there: into nearby (LINE_SIZE).
static bool path_from_its_folder(const Check& c, const char* including_path,
                                 int depth, const char* path, char* nearby) {
  if (is_absolute(path)) return false;
  const char* slash = strrchr(including_path, '/');
  const char* back = strrchr(including_path, '\\');
  if (back > slash) slash = back;
  if (!slash) return false;
  size_t length = static_cast<size_t>(slash - including_path);
  char folder[LINE_SIZE];
  folder_of_load(c, folder, sizeof folder);
  if ((length == 1 && including_path[0] == '.') ||
      same_folder(including_path, length, folder)) {
    return false;
  }
  if (format_into(nearby, LINE_SIZE, "%.*s/%s", static_cast<int>(length),
                  including_path, path) >= LINE_SIZE - 1) {
    return false;
  }
  const char* key = c.load->files[depth].key;
  return can_read(c.load, nearby, key);
}

static void check_include(Frame& at, const LoadedLine& line) {
  set_text(at, &at.include_text, line.text);
  // A path that expansion made is not where the line as read has it.
  at.include_indent = line.reference_count > 0
                          ? -1
                          : static_cast<int>(strspn(line.read, " \t"));
  {
    char path[LINE_SIZE], nearby[LINE_SIZE];
    const char* written = line.text + strlen("include");
    while (is_whitespace(*written)) written++;
    format_into(path, sizeof path, "%s", written);
    trim_right(path);
    bool there = !line.glued && path_from_its_folder(*at.check, at.path,
                                                     line.depth, path, nearby);
    set_text(at, &at.nearby, there ? nearby : nullptr);
  }
  if (line.glued) {
    char path[LINE_SIZE];
    int length = line.name.end - line.name.start;
    format_into(path, static_cast<size_t>(length) + 1, "%s",
                line.read + line.name.start);
    warn_at(at, line.number, kIncludeGlued, line.text, path);
  }
}

// "; it only defines the variable 'NAME'" for a line that defined one,
// else nothing.
static void only_defines(const char* defined_name, char* phrase) {
  *phrase = '\0';
  if (defined_name) {
    format_into(phrase, kPhraseSize, "; it only defines the variable '%s'",
                defined_name);
  }
}

static void check_stray_line(const Frame& at, const LoadedLine& line) {
  const char* defined_name = line.variable >= 0
                                 ? at.load->gGlobalVariables[line.variable].name
                                 : nullptr;
  // An indented definition outside a body is a definition like any other.
  if (defined_name && !looks_like_body_line(line.text)) return;
  char also[kPhraseSize];
  only_defines(defined_name, also);
  long long ended = at.body_ended_at;
  if (at.near_miss_at > 0) {
    warn_at(at, line.number, kStrayMisspeltHeader, line.text,
            static_cast<long long>(at.near_miss_at), at.near_miss, also,
            at.meant);
  } else if (ended > 0 && at.ended_how == kEndedByInclude) {
    warn_at(at, line.number, kStrayAfterInclude, line.text, ended, also);
  } else if (ended > 0 && at.ended_how == kEndedByMark) {
    warn_at(at, line.number, kStrayAfterMark, line.text, ended, also);
  } else if (ended > 0) {
    warn_at(at, line.number, kStrayAfterBody, line.text, ended, also, ended);
  } else {
    warn_at(at, line.number, kStrayBeforeTasks, line.text, also);
  }
}

// The part of path from its last '.', or "" when its name has none.
static const char* extension_of(const char* path) {
  const char* dot = strrchr(path, '.');
  if (!dot || strpbrk(dot, "/\\")) return "";
  return dot;
}

// Whether word, before file, is another tool's way of including a file:
// make's "-include" and "sinclude", "!include" and the like, and "import",
// "source" or "require" of a file named as task files are (as the one it
// stands in, or .tovi). The advice that goes with it ("" when none is
// needed), or nullptr.
static const char* include_habit(const char* word, const char* file,
                                 const char* path) {
  static const struct {
    const char* word;
    const char* advice;
  } kHabits[] = {
      {"-include",
       " (make's '-include' goes on when the file is missing; tovi's "
       "include does not)"},
      {"sinclude",
       " (make's 'sinclude' goes on when the file is missing; tovi's "
       "include does not)"},
      {"import", nullptr},
      {"source", nullptr},
      {"require", nullptr},
  };
  for (const auto& habit : kHabits) {
    if (strcmp(word, habit.word) != 0) continue;
    if (habit.advice) return habit.advice;
    const char* ext = extension_of(file);
    bool task_file = strcmp(ext, ".tovi") == 0 ||
                     (*ext && strcmp(ext, extension_of(path)) == 0);
    return task_file ? "" : nullptr;
  }
  // "!include", "@include", ".include", "%include", "include:".
  const char* include = strstr(word, "include");
  if (include && strlen(word) == strlen("include") + 1 &&
      (include == word + 1 ? strchr("!@.%-", *word) != nullptr
                           : word[strlen(word) - 1] == ':')) {
    return "";
  }
  return nullptr;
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
    const char* found = strstr(line.read, words.first);
    at.near_miss_column = found ? static_cast<int>(found - line.read) : 0;
    at.near_miss_said = false;
    set_text(at, &at.near_miss, text);
    char meant[kPhraseSize];
    format_into(meant, sizeof meant, "task %s", words.rest);
    set_text(at, &at.meant, meant);
  } else if (*words.rest && !holds_any(words.rest, " \t")) {
    const char* habit = include_habit(words.first, words.rest, at.path);
    bool misspelt = !habit && resembles(words.first, "include");
    if (!misspelt && !habit) return;
    size_t warning = misspelt
                         ? warn_at(at, line.number, kIncludeMisspelt, text,
                                   words.first, words.rest)
                         : warn_at(at, line.number, kIncludeHabit, text,
                                   words.first, words.rest, words.rest, habit);
    fix_found(at, line, warning, words.first, "include");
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
  char ends[kPhraseSize] = "", also[kPhraseSize];
  if (line.ended_body >= 0) {
    format_into(ends, sizeof ends, "; it ends the body of task '%s'",
                at.load->gTasks[line.ended_body].name);
  }
  only_defines(defined_name, also);
  if (starts_with(line.read, "\xC2\xA0")) {
    int spaces = 0;
    while (starts_with(line.read + spaces, "\xC2\xA0")) spaces += 2;
    // A space for each no-break space.
    char indent[kPhraseSize];
    int blanks = spaces / 2;
    memset(indent, ' ', blanks);
    indent[blanks] = '\0';
    fix_with(at, warn_at(at, line.number, kNoBreakSpace, line.text, ends, also),
             0, spaces, indent);
  } else if (looks_like_body_line(line.text)) {
    fix_with(at,
             warn_at(at, line.number, kMarginCommand, line.text, ends, also), 0,
             0, "    ");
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
  fix_found(at, line, warn_at(at, line.number, kByteOrderMark, meant, so),
            kMark, "");
  if (line.ended_body >= 0) at.ended_how = kEndedByMark;
  return true;
}

// The quote that [from, to) leaves open, or '\0'.
static char open_quote(const char* from, const char* to) {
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
  return quote;
}

// Whether the '#' that cut a line was meant as text: it is glued to a word
// on either side ("build#42", "#42", "guide#install", "$#") or stands in
// quotes. A comment starts with a blank before and after its '#'.
static bool hash_reads_as_text(const LoadedLine& line) {
  const char* hash = line.read + line.cut;
  return (line.cut > 0 && !is_whitespace(hash[-1])) ||
         (hash[1] != '\0' && !is_whitespace(hash[1])) ||
         open_quote(line.read, hash) != '\0';
}

// A print or cmd line, or a definition, that its comment cut.
static void check_hash(const Frame& at, const LoadedLine& line, Command command,
                       const char* operand) {
  if (!line.comment) return;
  char text[kPhraseSize];
  read_text(line, text);
  if (command == kCommandCount) {  // a definition
    if (!hash_reads_as_text(line)) return;
    const Variable& variable = at.load->gGlobalVariables[line.variable];
    warn_at(at, line.number, kHashInValue, variable.name, text, variable.value);
  } else if (command == kPrint) {
    if (hash_reads_as_text(line)) {
      warn_at(at, line.number, kHashInPrint, text, operand);
    } else if (ends_in_blank(operand)) {
      warn_at(at, line.number, kPrintBlanksBeforeComment, text, operand);
    }
  } else if (command == kCmd && hash_reads_as_text(line)) {
    if (line.cut > 0 && line.read[line.cut - 1] == '$') {
      warn_at(at, line.number, kHashInCmd, text, operand,
              "the shell's $# cannot be written in a cmd line");
    } else if (interpreter_is_sh()) {
      // Outside quotes sh takes the backslash of \# away; inside them it
      // keeps it, so the quotes end around it.
      char quote = open_quote(line.read, line.read + line.cut);
      char hash[8];
      format_into(hash, sizeof hash, quote ? "%c\\#%c" : "\\#", quote, quote);
      char advice[kPhraseSize];
      format_into(advice, sizeof advice,
                  quote ? "write it as \\# outside the quotes, where sh takes "
                          "the backslash away: %s in place of the '#'"
                        : "write it as \\# (outside quotes sh takes the "
                          "backslash away)",
                  hash);
      fix_with(at, warn_at(at, line.number, kHashInCmd, text, operand, advice),
               line.cut, 1, hash);
    } else {
      warn_at(at, line.number, kHashInCmd, text, operand,
              "no '#' can reach a command here (cmd keeps the backslash of "
              "\\#)");
    }
  }
}

// "\#" in a print line, which prints its backslash; in a cmd line inside
// quotes, where sh keeps the backslash.
static void check_backslash_hash(const Frame& at, const LoadedLine& line,
                                 Command command, const char* operand) {
  const char* end = line.read + (line.comment ? line.cut : line.read_length);
  const char* found = strstr(line.read, "\\#");
  if (!found || found >= end) return;
  char text[kPhraseSize];
  read_text(line, text);
  if (command == kPrint) {
    char advice[kPhraseSize];
    if (interpreter_is_sh()) {
      format_into(advice, sizeof advice,
                  "to print a '#', let the shell do it: cmd echo %s", operand);
    } else {
      format_into(advice, sizeof advice, "no line can write a bare '#' here");
    }
    warn_at(at, line.number, kPrintBackslashHash, text, operand, advice);
    return;
  }
  if (!interpreter_is_sh()) return;
  char quote = open_quote(line.read, found);
  if (!quote) return;
  char ended[8];
  format_into(ended, sizeof ended, "%c\\#%c", quote, quote);
  fix_with(at,
           warn_at(at, line.number, kQuotedBackslashHash, text,
                   quote == '"' ? "double" : "single", ended),
           static_cast<int>(found - line.read), 2, ended);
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
  size_t awaited = await(at, Awaited::kBraces, warning, name, 0, in_command);
  char written[VAR_NAME_SIZE + 4];
  format_into(written, sizeof written, "${%s}", name);
  const char* found = strstr(line.read, written);
  if (found) {
    at.check->awaited[awaited].column = static_cast<int>(found - line.read);
  }
  char text[kPhraseSize];
  read_text(line, text);
  at.check->awaited[awaited].line = copy_of(*at.check, text);
}

// Whether c may stand in a name as sh reads one.
static bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

// Whether word is NAME=... only: a shell assignment.
static bool is_assignment(const char* word) {
  const char* at = word;
  if (*at >= '0' && *at <= '9') return false;
  while (is_name_char(*at)) at++;
  return at > word && *at == '=';
}

// A cmd line that only changes its own shell's state: its folder, its
// variables, its settings. What it changes and what happens next, or false.
static bool changes_only_its_shell(const char* operand, const char** changes,
                                   const char** next) {
  if (holds_any(operand, "&|;")) return false;
  Words words;
  if (!first_word(operand, &words)) return false;
  static const char* const kFolder[] = {"cd", "chdir", "pushd", "popd"};
  static const char* const kState[] = {
      "export",  "set",    "unset",     "source", ".",        "umask",
      "ulimit",  "alias",  "unalias",   "shopt",  "setopt",   "declare",
      "typeset", "local",  "readonly",  "trap",   "setlocal", "endlocal",
      "path",    "workon", "deactivate"};
  // Tools that change the shell they run in: a virtual environment's
  // activate script, conda activate, nvm use and the like.
  static const char* const kActivators[] = {"conda", "nvm", "pyenv", "rbenv",
                                            "sdk"};
  for (const char* word : kFolder) {
    if (strcmp(words.first, word) != 0) continue;
    *changes = "the folder";
    *next = "the next command runs where tovi started";
    return true;
  }
  *changes = "the variables and settings";
  *next = "the next command does not see them";
  for (const char* word : kState) {
    if (strcmp(words.first, word) == 0) return true;
  }
  const char* slash = strrchr(words.first, '/');
  const char* back = strrchr(words.first, '\\');
  const char* base = slash > back ? slash + 1 : back ? back + 1 : words.first;
  if (starts_with(base, "activate")) return true;
  for (const char* word : kActivators) {
    if (strcmp(words.first, word) == 0 &&
        (starts_with(words.rest, "activate") ||
         starts_with(words.rest, "use") || starts_with(words.rest, "shell"))) {
      return true;
    }
  }
  // Assignments and nothing else: with a command after them they are that
  // command's environment.
  const char* word = operand;
  Words each;
  while (first_word(word, &each)) {
    if (!is_assignment(each.first)) return false;
    word = each.rest;
  }
  *next =
      "the next command does not see them, nor does any command of this "
      "line, since none follows them";
  return true;
}

// sh's "$$" before a name ("strip $$f"): make's way of writing one '$'.
// Outside single quotes only, where sh reads it.
static void check_make_dollar(const Frame& at, const LoadedLine& line,
                              const char* text) {
  const char* end = line.read + (line.comment ? line.cut : line.read_length);
  const char* first = nullptr;
  const char* last = nullptr;
  char quote = '\0';
  for (const char* c = line.read; c < end; c++) {
    if (quote) {
      if (*c == quote) quote = '\0';
      if (quote == '"' && *c == '\\') c++;
    } else if (*c == '\'' || *c == '"') {
      quote = *c;
    } else if (*c == '\\') {
      c++;
    }
    if (quote != '\'' && c[0] == '$' && c + 2 < end && c[1] == '$' &&
        (is_name_char(c[2]) || c[2] == '{') && !(c[2] >= '0' && c[2] <= '9')) {
      if (!first) first = c;
      last = c;
      c++;
    }
  }
  if (!first) return;
  // The fix writes one '$' for each such "$$" between the first and the last.
  char mended[kPhraseSize];
  size_t used = 0;
  for (const char* c = first; c <= last + 1 && used + 1 < sizeof mended; c++) {
    if (c[0] == '$' && c[1] == '$' && (c == last || c + 2 <= last) &&
        (is_name_char(c[2]) || c[2] == '{')) {
      c++;
    }
    mended[used++] = *c;
  }
  mended[used] = '\0';
  char word[64];
  size_t length = 0;
  while (length + 1 < sizeof word && first + 2 + length < end &&
         !is_whitespace(first[2 + length]) &&
         !strchr("\"';|&)", first[2 + length])) {
    word[length] = first[2 + length];
    length++;
  }
  word[length] = '\0';
  fix_with(at, warn_at(at, line.number, kMakeDollar, text, word, word, word),
           static_cast<int>(first - line.read),
           static_cast<int>(last + 2 - first), mended);
}

// A word of the line as sh reads it: its place in the line as read, and
// whether it starts a command (the line's first word, or one after a
// ';', '&&', '||', '|' or '(').
struct ShellWord {
  const char* start;
  const char* end;
  bool command;
  bool quoted;  // holds a quote
};

// The words of [from, to), as far as quotes go; returns how many, up to
// room.
static int shell_words(const char* from, const char* to, ShellWord* words,
                       int room) {
  int count = 0;
  bool command = true;
  const char* c = from;
  while (c < to && count < room) {
    while (c < to && is_whitespace(*c)) c++;
    if (c >= to) break;
    ShellWord word = {c, c, command, false};
    char quote = '\0';
    for (; c < to; c++) {
      if (quote) {
        if (*c == quote) quote = '\0';
      } else if (*c == '\'' || *c == '"') {
        quote = *c;
        word.quoted = true;
      } else if (*c == '\\' && c + 1 < to) {
        c++;
      } else if (is_whitespace(*c)) {
        break;
      }
    }
    word.end = c;
    words[count++] = word;
    char last = word.end[-1];
    size_t size = static_cast<size_t>(word.end - word.start);
    command = (size <= 2 && strchr(";&|(", *word.start)) ||
              (!word.quoted && strchr(";&|(", last) != nullptr);
  }
  return count;
}

static bool word_is(const ShellWord& word, const char* text) {
  size_t length = strlen(text);
  return static_cast<size_t>(word.end - word.start) == length &&
         memcmp(word.start, text, length) == 0;
}

static bool word_holds(const ShellWord& word, const char* text) {
  size_t length = strlen(text);
  for (const char* c = word.start; c + length <= word.end; c++) {
    if (memcmp(c, text, length) == 0) return true;
  }
  return false;
}

// "pre{a,b}post" (or "{1..3}") in an unquoted word: its words, written out,
// into out; false when the word has no such braces or they are too many.
static bool expand_braces(const ShellWord& word, char* out, size_t size) {
  if (word.quoted) return false;
  const char* open = word.start;
  while (open < word.end &&
         !(*open == '{' && (open == word.start || open[-1] != '$'))) {
    open++;
  }
  if (open >= word.end) return false;
  const char* close = open + 1;
  while (close < word.end && *close != '}' && *close != '{') close++;
  if (close >= word.end || *close != '}') return false;
  const char* comma = open + 1;
  while (comma < close && *comma != ',') comma++;
  int prefix = static_cast<int>(open - word.start);
  int suffix = static_cast<int>(word.end - close - 1);
  size_t used = 0;
  *out = '\0';
  if (comma < close) {
    for (const char* item = open + 1; item <= close;) {
      const char* stop = item;
      while (stop < close && *stop != ',') stop++;
      used += format_into(
          out + used, size - used, "%s%.*s%.*s%.*s", used ? " " : "", prefix,
          word.start, static_cast<int>(stop - item), item, suffix, close + 1);
      item = stop + 1;
    }
    return used > 0;
  }
  // "{1..5}", "{a..e}".
  const char* dots = strstr(open, "..");
  if (!dots || dots > close || dots - open != 2 || close - dots != 3) {
    long from, to;
    char* stop;
    from = strtol(open + 1, &stop, 10);
    if (stop != dots || !dots || dots > close) return false;
    to = strtol(dots + 2, &stop, 10);
    if (stop != close || to - from > 20 || from - to > 20) return false;
    for (long i = from;; i += from <= to ? 1 : -1) {
      used +=
          format_into(out + used, size - used, "%s%.*s%ld%.*s", used ? " " : "",
                      prefix, word.start, i, suffix, close + 1);
      if (i == to) break;
    }
    return true;
  }
  char from = open[1], to = dots[2];
  if (!is_name_char(from) || !is_name_char(to)) return false;
  for (char i = from;; i += from <= to ? 1 : -1) {
    used +=
        format_into(out + used, size - used, "%s%.*s%c%.*s", used ? " " : "",
                    prefix, word.start, i, suffix, close + 1);
    if (i == to) break;
  }
  return true;
}

// What bash has and dash, Debian's /bin/sh, lacks.
static void check_bash_only(const Frame& at, const LoadedLine& line,
                            const char* text, const char* operand) {
  const char* end = line.read + (line.comment ? line.cut : line.read_length);
  const char* from = line.read;
  while (from < end && is_whitespace(*from)) from++;
  while (from < end && !is_whitespace(*from)) from++;  // "cmd"
  ShellWord words[64];
  int count = shell_words(from, end, words, 64);
  char bash[kPhraseSize];
  bool quotable = !strchr(operand, '\'');
  format_into(bash, sizeof bash,
              quotable ? "run the line with bash: cmd bash -c '%s'"
                       : "run it with bash (cmd bash -c ...)",
              operand);
  for (int i = 0; i < count; i++) {
    const ShellWord& word = words[i];
    char expanded[kPhraseSize];
    if (expand_braces(word, expanded, sizeof expanded)) {
      char as_written[kPhraseSize];
      format_into(as_written, sizeof as_written, "%.*s",
                  static_cast<int>(word.end - word.start), word.start);
      fix_with(
          at,
          warn_at(at, line.number, kBraceExpansion, text, as_written, expanded),
          static_cast<int>(word.start - line.read),
          static_cast<int>(word.end - word.start), expanded);
      return;
    }
    const char* what = nullptr;
    const char* fails = "dash stops at it with an error";
    char advice[kPhraseSize];
    format_into(advice, sizeof advice, "%s", bash);
    if (word.command && word_is(word, "[[")) {
      what = "the test '[[ ... ]]'";
      fails = "dash has no command '[['";
      format_into(advice, sizeof advice, "write it with [ ], or %s", bash);
    } else if (word.command && word_is(word, "source")) {
      what = "'source'";
      fails = "dash has no command 'source'";
      format_into(advice, sizeof advice, "write '.' in its place");
      fix_with(at,
               warn_at(at, line.number, kBashOnly, text, what, fails, advice),
               static_cast<int>(word.start - line.read), 6, ".");
      return;
    } else if (word.command && word_is(word, "function")) {
      what = "the keyword 'function'";
      format_into(advice, sizeof advice, "write NAME() { ...; } instead");
    } else if (!word.quoted && word_holds(word, "=(") &&
               is_assignment(word.start)) {
      what = "an array";
    } else if (word_holds(word, "[@]") || word_holds(word, "[*]")) {
      what = "an array";
    } else if (!word.quoted && word_holds(word, "<<<")) {
      what = "a here-string '<<<'";
    } else if (!word.quoted &&
               (word_holds(word, "<(") || word_holds(word, ">("))) {
      what = "process substitution";
    } else if (!word.quoted && word_holds(word, "&>")) {
      what = "'&>'";
      fails = "dash runs the command in the background and truncates the file";
      format_into(advice, sizeof advice, "write '>FILE 2>&1' in its place");
    }
    if (what) {
      warn_at(at, line.number, kBashOnly, text, what, fails, advice);
      return;
    }
  }
}

// A cmd line: what the runner and the interpreter will make of it.
static void check_command(const Frame& at, const LoadedLine& line,
                          const char* operand) {
  char text[kPhraseSize];
  read_text(line, text);
  if (*operand == '\0') {
    warn_at(at, line.number, kCmdEmpty, text);
    return;
  }
  const char* changes = nullptr;
  const char* next = nullptr;
  if (changes_only_its_shell(operand, &changes, &next)) {
    char advice[kPhraseSize];
    Words words;
    if (first_word(operand, &words) && is_assignment(words.first)) {
      format_into(advice, sizeof advice,
                  "put it in front of the command that needs it, in one "
                  "line: cmd %s COMMAND",
                  operand);
    } else {
      format_into(advice, sizeof advice,
                  "join the commands in one line: cmd %s && ...", operand);
    }
    warn_at(at, line.number, kShellState, text, changes, next, advice);
  }
  if (interpreter_is_sh()) {
    check_make_dollar(at, line, text);
    check_bash_only(at, line, text, operand);
  }
  // A line that ends in the interpreter's continuation, which joins no
  // line here: each cmd line is a command of its own.
  char joins = interpreter_is_sh() ? '\\' : '^';
  size_t length = strlen(operand), ending = 0;
  while (ending < length && operand[length - 1 - ending] == joins) ending++;
  if (ending % 2 == 1) {
    warn_at(at, line.number, kContinuation, text,
            interpreter_is_sh() ? "\\" : "^");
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
    warn_at(at, line.number, kExitNotNumber, operand,
            code.kind == kOutOfRange ? "out of range" : "not a whole number",
            seen);
  } else if (seen != code.code && !(code.code < 0 && seen != 0)) {
    // A negative code fails on every system ("exit -1" is the format's own
    // error status); one whose low 8 bits are 0 reads as success.
    warn_at(at, line.number, kExitBeyondStatus, operand, seen,
            seen == 0 ? ", which reads as success" : "");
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
  warn_at(at, line.number, kDefinitionInBody, text, task, never);
}

static void note_call(const Frame& at, const LoadedLine& line,
                      const char* name) {
  Check& c = *at.check;
  if (!make_room(&c.calls, &c.call_room, c.call_count)) {
    run_err(c.load, kNoMemory);
  }
  c.calls[c.call_count++] = {line.task, copy_of(c, name), at.path, line.number};
}

// An exit with status 0: said at the end if its task is ever called.
static void note_zero_exit(Frame& at, const LoadedLine& line) {
  Check& c = *at.check;
  if (!make_room(&c.exits, &c.exit_room, c.exit_count)) {
    run_err(c.load, kNoMemory);
  }
  char text[kPhraseSize];
  read_text(line, text);
  size_t warning = keep(c, at.path, line.number, nullptr, Kept::kAwaiting);
  c.exits[c.exit_count++] = {line.task,        at.path,          line.number,
                             line.read_length, copy_of(c, text), false,
                             warning};
  at.zero_exit = c.exit_count;
}

// Where a print line's text holds a shell's variable ("$HOME", "$CI_SHA";
// "${HOME}" is judged at the end, since it may be tovi's): the '$', or
// nullptr. A '$' before a digit, a blank or nothing is a dollar sign.
static const char* shell_variable(const char* from, const char* end) {
  for (const char* c = from; c + 1 < end; c++) {
    if (*c == '$' && (c[1] == '_' || (c[1] >= 'A' && c[1] <= 'Z') ||
                      (c[1] >= 'a' && c[1] <= 'z'))) {
      return c;
    }
  }
  return nullptr;
}

// How a print line's text reads as a shell's redirection or pipe: what it
// holds ("> FILE", "| tee") and what print does not do, or false.
static bool print_redirect(const char* operand, const char** what,
                           const char** done) {
  static const char* const kFilters[] = {
      "tee", "grep",   "sed",    "awk",       "cat",   "sort",   "tr",
      "cut", "head",   "tail",   "wc",        "xargs", "less",   "more",
      "jq",  "column", "base64", "sha256sum", "clip",  "findstr"};
  for (const char* pipe = strchr(operand, '|'); pipe;
       pipe = strchr(pipe + 1, '|')) {
    Words words;
    const char* next = pipe + 1;
    while (is_whitespace(*next)) next++;
    if (!first_word(next, &words)) continue;
    for (const char* filter : kFilters) {
      if (strcmp(words.first, filter) == 0) {
        *what = "|";
        *done = "piped";
        return true;
      }
    }
  }
  // "> FILE" or ">> FILE" at the end, FILE a path.
  const char* arrow = strrchr(operand, '>');
  if (!arrow || arrow == operand) return false;
  const char* file = arrow + 1;
  while (is_whitespace(*file)) file++;
  Words words;
  if (!first_word(file, &words) || *words.rest ||
      !holds_any(words.first, "./\\")) {
    return false;
  }
  *what = arrow > operand && arrow[-1] == '>' ? ">>" : ">";
  *done = "written to a file";
  return true;
}

// A print line written as a shell's echo: its variables, its redirection,
// its indentation.
static void check_print(const Frame& at, const LoadedLine& line,
                        const char* operand) {
  char text[kPhraseSize];
  read_text(line, text);
  const char* end = line.read + (line.comment ? line.cut : line.read_length);
  const char* keyword = line.read;
  while (is_whitespace(*keyword)) keyword++;
  const char* after = keyword + strlen("print");
  if (after > end) return;
  // The advice quotes the text as written, references and all.
  const char* blanks_end = after;
  while (blanks_end < end && is_whitespace(*blanks_end)) blanks_end++;
  char written_text[kPhraseSize];
  format_into(written_text, sizeof written_text, "%.*s",
              static_cast<int>(end - blanks_end), blanks_end);
  trim_right(written_text);
  char advice[kPhraseSize];
  bool plain = !holds_any(written_text, "\"`\\");
  if (const char* dollar = shell_variable(after, end)) {
    if (interpreter_is_sh()) {
      format_into(advice, sizeof advice,
                  plain ? "cmd echo \"%s\"" : "cmd echo %s", written_text);
    } else {
      const char* name = dollar + 1;
      size_t length = 0;
      while (is_name_char(name[length])) length++;
      format_into(advice, sizeof advice, "cmd echo %%%.*s%% in place of $%.*s",
                  static_cast<int>(length), name, static_cast<int>(length),
                  name);
    }
    char written[kPhraseSize];
    size_t length = 1;
    while (is_name_char(dollar[length])) length++;
    format_into(written, sizeof written, "%.*s", static_cast<int>(length),
                dollar);
    warn_at(at, line.number, kPrintShellVariable, text, written, advice);
  }
  const char* what;
  const char* done;
  if (print_redirect(operand, &what, &done)) {
    format_into(advice, sizeof advice, "cmd echo %s", written_text);
    fix_with(at,
             warn_at(at, line.number, kPrintRedirect, text, operand, what, done,
                     advice),
             static_cast<int>(keyword - line.read), 5, "cmd echo");
  }
  // Blanks after the keyword, more than one or a TAB, before text: meant
  // as indentation, which print drops.
  int blanks = static_cast<int>(blanks_end - after);
  if (blanks_end < end && (blanks > 1 || memchr(after, '\t', blanks))) {
    if (interpreter_is_sh() && !strchr(written_text, '\'')) {
      format_into(advice, sizeof advice,
                  "to print the blanks too, let the shell do it: cmd echo "
                  "'%.*s%s'",
                  blanks, after, written_text);
    } else if (interpreter_is_sh()) {
      format_into(advice, sizeof advice,
                  "print cannot start with blanks; cmd echo can, in quotes");
    } else {
      format_into(advice, sizeof advice,
                  "to print the blanks too, let cmd do it (its echo drops one "
                  "blank): cmd echo %.*s%s",
                  blanks, after, written_text);
    }
    warn_at(at, line.number, kPrintIndent, text, operand, advice);
  }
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
    char text[kPhraseSize], also[kPhraseSize];
    read_text(line, text);
    only_defines(defined_name, also);
    warn_at(at, line.number, kAfterExit, text,
            static_cast<long long>(at.exit_at), task, also);
    if (at.zero_exit) at.check->exits[at.zero_exit - 1].followed = true;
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
    size_t warning = warn_at(at, line.number, kNoCommand, stored, task, note);
    if (like) fix_found(at, line, warning, words.first, like);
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
      warn_at(at, line.number, kCommandDefines, line.text, defined_name, does,
              task);
    } else if (suffix <= 2) {
      // "printf", "exits": the keyword misspelt rather than glued.
      warn_at(at, line.number, kCommandMisspelt, stored, does, task,
              words.first, keyword, keyword, *words.rest ? " " : "",
              words.rest);
    } else {
      warn_at(at, line.number, kCommandGlued, stored, does, task, keyword,
              operand);
    }
    if (body.command == kExit) at.exit_at = line.number;
    return;  // that says what the line does
  }
  switch (body.command) {
    case kCall:
      if (ends_in_blank(operand)) {
        char trimmed[kPhraseSize];
        format_into(trimmed, sizeof trimmed, "%s", operand);
        trim_right(trimmed);
        fix_name(at, line, warn_at(at, line.number, kCallBlanks, operand),
                 trimmed);
      }
      remember_call(at, warn_at(at, line.number, kCallUndefined, operand, task),
                    operand);
      note_call(at, line, operand);
      break;
    case kExit:
      check_exit(at, line, operand);
      at.exit_at = line.number;
      if (status_of(operand) == 0) note_zero_exit(at, line);
      break;
    case kCmd:
      check_command(at, line, operand);
      check_hash(at, line, kCmd, operand);
      check_backslash_hash(at, line, kCmd, operand);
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
          char quoted[kPhraseSize];
          format_into(quoted, sizeof quoted, "\"%s\"", operand);
          fix_found(at, line,
                    warn_at(at, line.number, kCmdOuterQuotes, runs, operand),
                    operand, quoted);
        }
      }
      break;
    case kPrint:
      check_hash(at, line, kPrint, operand);
      check_backslash_hash(at, line, kPrint, operand);
      check_braces(at, line, operand, false);
      check_print(at, line, operand);
      break;
    case kCommandCount:
      break;
  }
}

// The index of name's first definition, which a reference uses, or -1.
static int first_definition(const Load* load, const char* name) {
  for (int i = 0; i < load->gGlobalVarsCount; i++) {
    if (strcmp(load->gGlobalVariables[i].name, name) == 0) return i;
  }
  return -1;
}

// A definition whose name starts with a shell's or cmd's own word
// ("export CC", "set CONFIG", "$env:CC"): the name meant, within name, or
// nullptr.
static const char* shell_assignment(const char* name, char* word) {
  if (name[0] == '$') {
    const char* meant = starts_with(name, "$env:") ? name + 5 : name + 1;
    format_into(word, 64, "%.*s", static_cast<int>(meant - name), name);
    return *meant && !holds_any(meant, " \t") ? meant : nullptr;
  }
  Words words;
  if (!first_word(name, &words) || !*words.rest ||
      holds_any(words.rest, " \t\"'")) {
    return nullptr;
  }
  static const char* const kWords[] = {"set",     "export", "setx",
                                       "declare", "local",  "readonly",
                                       "typeset", "let",    "env"};
  char folded[sizeof words.first];
  size_t i = 0;
  for (; words.first[i]; i++) folded[i] = lower(words.first[i]);
  folded[i] = '\0';
  for (const char* keyword : kWords) {
    if (strcmp(folded, keyword) == 0) {
      format_into(word, 64, "%s", words.first);
      return words.rest;
    }
  }
  return nullptr;
}

// make's ":=", "?=", "+=" and "!=": tovi's '=' has no such forms, and what
// comes before it is all name. Whether the name ends so.
static bool check_make_assignment(const Frame& at, const LoadedLine& line,
                                  const Variable& variable, const char* text) {
  size_t length = strlen(variable.name);
  char last = variable.name[length - 1];
  if (!strchr(":?+!", last)) return false;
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
      {'!', "(make's '!='): tovi's values are text, never a command's output"},
  };
  char says[kPhraseSize] = "";
  for (const auto& form : kMakeForms) {
    if (form.last == last) {
      format_into(says, sizeof says, form.says, meant, variable.value);
    }
  }
  size_t warning =
      warn_at(at, line.number, kMakeAssign, text, variable.name, meant, says);
  if (last == ':' || last == '?') {
    // "CC := x" becomes "CC = x", "CC:=x" "CC=x".
    int span = line.name.end - line.name.start;
    bool blank = length >= 2 && is_whitespace(variable.name[length - 2]);
    char name[VAR_NAME_SIZE + 1];
    format_into(name, sizeof name, "%s%s", meant, blank ? " " : "");
    if (span == static_cast<int>(length)) {
      fix_with(at, warning, line.name.start, span, name);
    }
  }
  return true;
}

// Every definition: what its name and value really are, and whether it is
// ever used.
static void check_definition(Frame& at, const LoadedLine& line) {
  const Variable& variable = at.load->gGlobalVariables[line.variable];
  char text[kPhraseSize];
  read_text(line, text);
  if (check_make_assignment(at, line, variable, text)) return;
  char word[64];
  if (const char* meant = shell_assignment(variable.name, word)) {
    // A name defined before keeps that value, whatever this line becomes.
    char before[kPhraseSize] = "";
    int first = first_definition(at.load, meant);
    if (first >= at.check->given && first < line.variable) {
      char where[kPhraseSize];
      place_of(at.check->defined_at[first], at.path, where);
      format_into(before, sizeof before,
                  ", and move it above the definition of '%s' (%s), since the "
                  "first definition wins",
                  meant, where);
    }
    size_t warning = warn_at(at, line.number, kShellAssign, text, variable.name,
                             meant, word, meant, meant, variable.value, before);
    int cut = static_cast<int>(meant - variable.name);
    // With a definition above, the edit alone would still not take effect.
    if (!*before && line.name.end - line.name.start ==
                        static_cast<int>(strlen(variable.name))) {
      fix_with(at, warning, line.name.start, cut, "");
    }
    return;
  }
  if (ends_in_blank(variable.value)) {
    size_t warning =
        warn_at(at, line.number, kValueBlanks, variable.name, variable.name);
    int end = line.comment ? line.cut : line.read_length;
    int blanks = end;
    while (blanks > 0 && is_whitespace(line.read[blanks - 1])) blanks--;
    if (blanks < end) fix_with(at, warning, blanks, end - blanks, "");
  }
  check_hash(at, line, kCommandCount, nullptr);
  if (line.stored) return;  // a body's definition has said all it needs
  at.definitions++;
  for (int i = 0; i < line.variable; i++) {
    const Variable& earlier = at.load->gGlobalVariables[i];
    if (strcmp(earlier.name, variable.name) != 0) continue;
    if (i < at.check->given) {
      // The command line overrides it, as it is meant to; the file's own
      // definitions are judged among themselves.
      bool in_file = false;
      for (int j = i + 1; j < line.variable && !in_file; j++) {
        in_file = strcmp(at.load->gGlobalVariables[j].name, variable.name) == 0;
      }
      if (!in_file) {
        at.overridden++;
        break;
      }
      continue;
    }
    const Place& first = at.check->defined_at[i];
    // A definition inside an included file that one above its include
    // statement overrides is the way to override it.
    bool same_file = first.path == at.path && first.depth == line.depth;
    bool same_value = strcmp(earlier.value, variable.value) == 0;
    if ((line.depth == 0 || same_file) && !same_value) {
      char where[kPhraseSize];
      place_of(first, at.path, where);
      warn_at(at, line.number, kDefinedAgain, text, variable.name, where,
              earlier.value,
              same_file ? "remove one of them"
                        : "to override an included definition, define it "
                          "above the include statement");
    } else if (line.depth > 0 && !same_file) {
      bool by_includer = false;
      for (int d = 0; d < line.depth; d++) {
        by_includer |= at.check->frames[d].path == first.path;
      }
      if (by_includer) {
        at.overridden++;
      } else if (same_value) {
        at.same_again++;
      } else if (at.lost++ == 0) {
        at.lost_variable = i;
        set_text(at, &at.lost_text, text);
      }
    }
    break;
  }
}

// ---- The listener -----------------------------------------------------------

// The fix of an include statement's path: where it stands in the line as
// read, the including frame's last include line, and the path to write.
static void set_include_fix(const Frame& at, Kept& kept, const char* path,
                            const char* written) {
  const char* line = at.include_text;
  if (!line || at.include_indent < 0) return;
  const char* found = strstr(line, path);
  if (!found) return;
  // include_text starts after the line's indentation: the fix counts from
  // the line's first byte, which include_indent keeps.
  kept.fix_column = at.include_indent + static_cast<int>(found - line);
  kept.fix_length = static_cast<int>(strlen(path));
  kept.fix_text = copy_of(*at.check, written);
}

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
    warn_at(including, file.including_line, kIncludeTwice,
            including.include_text ? including.include_text : "", file.path,
            where);
  }
  if (file.depth > 0 && including.nearby) {
    char folder[LINE_SIZE];
    folder_of_load(c, folder, sizeof folder);
    char* nearby = including.nearby;
    size_t warning =
        warn_at(including, file.including_line, kIncludeFromHere, file.path,
                file.path, folder, including.path, nearby, nearby);
    set_include_fix(including, c.kept[warning], file.path, nearby);
    set_text(including, &including.nearby, nullptr);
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
      warn_at(at, at.commented_header_at, kCommentedHeader, at.commented_header,
              at.load->gTasks[line.task].name);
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
      fix_with(at,
               warn_at(at, at.near_miss_at, kMisspeltHeader, at.near_miss,
                       words.first, at.meant),
               at.near_miss_column, static_cast<int>(strlen(words.first)),
               "task");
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

// "# tovi-check: allow ID..." (blanks around the '#' as one likes): the
// ids, after "allow", or nullptr when the comment is no allow comment.
static const char* allow_comment(const char* start, const char* end) {
  static const char kMark[] = "tovi-check:";
  while (start < end && is_whitespace(*start)) start++;
  if (start == end || *start != '#') return nullptr;
  start++;
  while (start < end && is_whitespace(*start)) start++;
  size_t mark = sizeof kMark - 1;
  if (static_cast<size_t>(end - start) < mark ||
      memcmp(start, kMark, mark) != 0) {
    return nullptr;
  }
  start += mark;
  while (start < end && is_whitespace(*start)) start++;
  if (end - start < 5 || memcmp(start, "allow", 5) != 0) return nullptr;
  return start + 5;
}

static void allow(Check& c, const char* path, int64_t line, uint64_t mask) {
  if (!make_room(&c.allowed, &c.allowed_room, c.allowed_count)) {
    run_err(c.load, kNoMemory);
  }
  c.allowed[c.allowed_count++] = {path, line, mask};
}

// An allow comment: the warnings it names hold off the line below it, or,
// before the file's first statement, the whole file. A name that is no
// trap's is a warning of its own.
static void note_allow(Frame& at, const LoadedLine& line, const char* ids) {
  const char* end = line.read + line.read_length;
  uint64_t mask = 0;
  for (const char* id = ids; id < end;) {
    while (id < end && (is_whitespace(*id) || *id == ',')) id++;
    const char* stop = id;
    while (stop < end && !is_whitespace(*stop) && *stop != ',') stop++;
    if (stop == id) break;
    Trap trap = trap_by_id(id, static_cast<size_t>(stop - id));
    if (trap == kTrapCount) {
      char name[kPhraseSize];
      format_into(name, sizeof name, "%.*s", static_cast<int>(stop - id), id);
      warn_at(at, line.number, kAllowUnknown, name);
    } else {
      mask |= uint64_t{1} << trap;
    }
    id = stop;
  }
  if (!at.seen_statement) {
    allow(*at.check, at.path, 0, mask);
  } else {
    // Allow comments one above the other add up.
    if (at.allow_line != line.number - 1) at.allow_mask = 0;
    at.allow_mask |= mask;
    at.allow_line = line.number;
  }
}

static void line_loaded(Listener* self, const LoadedLine& line) {
  Frame& at = reinterpret_cast<Check*>(self)->frames[line.depth];
  if (line.kind == kBlankLine && line.comment) {
    if (const char* ids =
            allow_comment(line.read, line.read + line.read_length)) {
      note_allow(at, line, ids);
    }
  } else if (line.kind != kBlankLine) {
    at.seen_statement = true;
    if (at.allow_mask && at.allow_line == line.number - 1) {
      allow(*at.check, at.path, line.number, at.allow_mask);
    }
    at.allow_mask = 0;
  }
  settle_pending(at, line);
  if (line.ended_body >= 0) {
    at.body_ended_at = line.number;
    at.ended_how = kEndedByLine;
    at.joined_at = 0;
    at.exit_at = 0;
    at.zero_exit = 0;
  }
  if (line.variable >= 0) {
    at.check->defined_at[line.variable] = {at.path, line.number, line.depth};
  }
  if (check_mark(at, line)) return;
  switch (line.kind) {
    case kTaskHeader:
      at.joined_at = 0;
      at.exit_at = 0;
      at.zero_exit = 0;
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
        warn_at(at, line.number, kIncludeLeavesBody, line.text,
                at.load->gTasks[line.task].name,
                static_cast<long long>(at.joined_at));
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
    warn_at(frame, file.stop_line, kTextUtf16);
  } else if (file.stopped_early) {
    warn_at(frame, file.stop_line, kTextEndsEarly,
            file.stop == '\0' ? "a NUL byte" : "a Ctrl-Z byte (0x1A)");
  }
  if (file.depth > 0 && frame.lost > 0 &&
      frame.lost + frame.same_again + frame.overridden == frame.definitions) {
    // None of the file's definitions is used: a file of overrides that
    // comes after the file it overrides.
    Frame& including = c.frames[file.depth - 1];
    const Place& first = c.defined_at[frame.lost_variable];
    const Variable& variable = c.load->gGlobalVariables[frame.lost_variable];
    char where[kPhraseSize];
    place_of(first, including.path, where);
    warn_at(including, file.including_line, kIncludeTooLate,
            including.include_text ? including.include_text : file.path,
            variable.name, where, variable.value, frame.lost_text, file.path,
            first.path);
  }
  set_text(frame, &frame.lost_text, nullptr);
  set_text(frame, &frame.nearby, nullptr);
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
// outside a body; one at the left margin that starts like a command, a
// keyword in capitals ("Task", "Include"), another tool's include, a
// no-break space or a byte-order mark; and an allow comment. (A lower-case
// 't' or 'i' reaches the pipeline anyway.)
// The letters of a keyword as bits, a to z.
static constexpr uint32_t letters_of(const char* word) {
  uint32_t letters = 0;
  for (; *word; word++) letters |= uint32_t{1} << (*word - 'a');
  return letters;
}

// Whether the word at start, up to a blank or end, is spelt with the
// keyword's letters only (any case), and is about as long.
static bool spelt_with(const char* start, const char* end, uint32_t letters,
                       size_t length) {
  const char* at = start;
  for (; at < end && !is_whitespace(*at); at++) {
    unsigned bit = static_cast<unsigned>(lower(*at) - 'a');
    if (bit >= 26 || !((letters >> bit) & 1)) return false;
  }
  size_t size = static_cast<size_t>(at - start);
  return size + 1 >= length && size <= length + 1;
}

static bool hears(Listener*, const char* start, const char* end) {
  // Most lines of a large file are prose and comments: the first bytes
  // decide, and the cost of a line heard is the listener's every time.
  if (start == end) return false;
  switch (*start) {
    case ' ':
    case '\t':
    case '#': {
      const char* word = start;
      while (word < end && is_whitespace(*word)) word++;
      if (word < end && *word != '#') return true;
      // A comment is heard only when it allows warnings.
      if (word < end) word++;
      while (word < end && (*word == ' ' || *word == '\t')) word++;
      return word < end && *word == 't' && allow_comment(start, end) != nullptr;
    }
    case 'T':
      // Most such lines are prose ("The ..."): only a word spelt with the
      // keyword's own letters can be a slip of it.
      return spelt_with(start, end, letters_of("task"), 4);
    case 'I':
      return spelt_with(start, end, letters_of("include"), 7);
    case 'p':
    case 'c':
    case 'e':
    case '\xC2':
    case '\xEF':
    // Other tools' includes: "-include", "sinclude", "source", "require",
    // "!include", "@include", ".include", "%include".
    case '-':
    case 's':
    case 'r':
    case '!':
    case '@':
    case '.':
    case '%':
      return true;
    default:
      return false;
  }
}

// The first bytes of the lines hears may want.
struct FirstBytes {
  unsigned char heard[256];
  constexpr FirstBytes() : heard() {
    const char* bytes = "TIpce-sr!@.%\xC2\xEF";
    for (; *bytes; bytes++) heard[static_cast<unsigned char>(*bytes)] = kAsk;
    // Comments only when they may be allow comments ("# tovi-check:").
    heard[static_cast<unsigned char>(' ')] = kUnlessComment;
    heard[static_cast<unsigned char>('\t')] = kUnlessComment;
    heard[static_cast<unsigned char>('#')] = kUnlessComment;
  }
};
static constexpr FirstBytes kFirstBytes;

// A line error that the load went past: kept in the order of the lines,
// among the warnings.
static void keep_failure(Listener* self, const Failure& failure) {
  Check& c = *reinterpret_cast<Check*>(self);
  char* message = check_failure_message(&c, failure);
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
  for (size_t i = 0; i < c.awaited_count; i++) {
    free(c.awaited[i].text);
    free(c.awaited[i].line);
  }
  free(c.awaited);
  c.awaited = nullptr;
  c.awaited_count = c.awaited_room = 0;
  for (size_t i = 0; i < c.exit_count; i++) free(c.exits[i].text);
  free(c.exits);
  c.exits = nullptr;
  c.exit_count = c.exit_room = 0;
  for (size_t i = 0; i < c.call_count; i++) free(c.calls[i].callee);
  free(c.calls);
  c.calls = nullptr;
  c.call_count = c.call_room = 0;
}

void end_check(Check* check) {
  if (!check) return;
  Check& c = *check;
  forget_awaited(c);
  for (size_t i = 0; i < c.kept_count; i++) {
    free(c.kept[i].message);
    free(c.kept[i].fix_text);
  }
  free(c.kept);
  for (size_t i = 0; i < c.path_count; i++) free(c.paths[i].path);
  free(c.paths);
  free(c.allowed);
  for (Frame& frame : c.frames) {
    free(frame.include_text);
    free(frame.commented_header);
    free(frame.near_miss);
    free(frame.meant);
    free(frame.lost_text);
    free(frame.nearby);
  }
  free(check);
}

Check* start_check(Load* load) {
  Check* check = static_cast<Check*>(calloc(1, sizeof(Check)));
  if (!check) return nullptr;
  check->listener = {hears,        file_started,      line_loaded, file_ended,
                     keep_failure, kFirstBytes.heard, 't'};
  check->load = load;
  check->given = load->gGlobalVarsCount;
  for (Frame& frame : check->frames) {
    frame.check = check;
    frame.load = load;
  }
  return check;
}

Listener* check_listener(Check* check) { return &check->listener; }

// What the runner's second expansion of a command line comes to, now that
// every variable it can see is known: a message when the run fails there,
// or takes a value from a definition that the line came before; nullptr
// when neither.
static char* judge_second_expansion(const Check& c, Kept& kept,
                                    const Awaited& awaited, bool* said) {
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
  *said = true;
  if (fails) {
    return message_for(kept, kExpandedAgainFails, awaited.text, fails);
  }
  for (const char* ref = find_reference(command); ref;) {
    const char* close = strchr(ref + 2, ')');
    char name[VAR_NAME_SIZE];
    format_into(name, static_cast<size_t>(close - ref - 2) + 1, "%s", ref + 2);
    int defined = first_definition(c.load, name);
    if (defined >= awaited.variables_before) {
      return message_for(kept, kExpandedAgainLater, awaited.text, name,
                         c.defined_at[defined].path,
                         static_cast<long long>(c.defined_at[defined].line),
                         runs);
    }
    ref = find_reference(close + 1);
  }
  *said = false;
  return nullptr;
}

static char* judge_braces(const Check& c, Kept& kept, const Awaited& awaited,
                          bool* said) {
  const char* name = awaited.text;
  bool tovis = first_definition(c.load, name) >= 0;
  *said = tovis || !awaited.in_command;
  if (!*said) return nullptr;
  char* message;
  if (!tovis) {
    // A print of the environment's "${HOME}", as a shell would.
    char written[kPhraseSize], advice[kPhraseSize];
    format_into(written, sizeof written, "${%s}", name);
    if (interpreter_is_sh()) {
      format_into(advice, sizeof advice, "cmd echo \"${%s}\"", name);
    } else {
      format_into(advice, sizeof advice, "cmd echo %%%s%%", name);
    }
    return message_for(kept, kPrintShellVariable, awaited.line, written,
                       advice);
  }
  if (!awaited.in_command) {
    message = message_for(kept, kBracesInPrint, name, name);
  } else {
    message = message_for(kept, kBracesInCmd, name, name,
                          interpreter_is_sh()
                              ? "sh takes ${...} from the environment, which "
                                "does not hold tovi's variables"
                              : "cmd passes ${...} on as it stands",
                          name);
  }
  if (message && awaited.column >= 0) {
    char reference[VAR_NAME_SIZE + 4];
    format_into(reference, sizeof reference, "$(%s)", name);
    kept.fix_column = awaited.column;
    kept.fix_length = static_cast<int>(strlen(name)) + 3;
    kept.fix_text = copy_of(const_cast<Check&>(c), reference);
  }
  return message;
}

// An exit with status 0 in a task that a call runs: the message, naming
// the first such call, or nullptr when none is.
static char* judge_zero_exit(Check& c, const ZeroExit& exit, Kept& kept,
                             bool* said) {
  *said = false;
  if (exit.followed) return nullptr;  // said of the lines after it
  for (size_t i = 0; i < c.call_count; i++) {
    const CallMade& call = c.calls[i];
    if (is_task(c.load, call.callee) != exit.task || call.caller == exit.task) {
      continue;
    }
    char where[kPhraseSize], caller[kPhraseSize];
    place_of({call.path, call.line, 0}, exit.path, where);
    format_into(caller, sizeof caller, "task '%s' (%s)",
                c.load->gTasks[call.caller].name, where);
    *said = true;
    kept.fix_column = 0;
    kept.fix_length = exit.read_length;
    kept.fix_text = copy_of(c, "");
    return message_for(kept, kExitInCalledTask, exit.text,
                       c.load->gTasks[exit.task].name, caller);
  }
  return nullptr;
}

// Keeps only what is said, in order, so that each warning is had at once
// by its index.
static int by_place(const void* a, const void* b) {
  const Allowed& x = *static_cast<const Allowed*>(a);
  const Allowed& y = *static_cast<const Allowed*>(b);
  if (x.path != y.path) return x.path < y.path ? -1 : 1;
  return x.line < y.line ? -1 : x.line > y.line;
}

// The warnings allowed at line of path (0: in the whole file).
static uint64_t allowed_at(const Check& c, const char* path, int64_t line) {
  Allowed key = {path, line, 0};
  const void* found =
      bsearch(&key, c.allowed, c.allowed_count, sizeof *c.allowed, by_place);
  return found ? static_cast<const Allowed*>(found)->mask : 0;
}

// Whether an allow comment holds a warning off.
static bool is_allowed(const Check& c, const Kept& kept) {
  if (kept.error || kept.trap == kTrapCount || c.allowed_count == 0) {
    return false;
  }
  uint64_t bit = uint64_t{1} << kept.trap;
  return ((allowed_at(c, kept.path, kept.line) | allowed_at(c, kept.path, 0)) &
          bit) != 0;
}

static void settle(Check& c) {
  if (c.allowed_count > 0) {
    qsort(c.allowed, c.allowed_count, sizeof *c.allowed, by_place);
    // Comments that allow on the same line add up.
    size_t merged = 0;
    for (size_t i = 0; i < c.allowed_count; i++) {
      if (merged > 0 && by_place(&c.allowed[merged - 1], &c.allowed[i]) == 0) {
        c.allowed[merged - 1].mask |= c.allowed[i].mask;
      } else {
        c.allowed[merged++] = c.allowed[i];
      }
    }
    c.allowed_count = merged;
  }
  size_t said = 0;
  for (size_t i = 0; i < c.kept_count; i++) {
    if (c.kept[i].state == Kept::kSaid && !is_allowed(c, c.kept[i])) {
      c.kept[said++] = c.kept[i];
    } else {
      free(c.kept[i].message);
      free(c.kept[i].fix_text);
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
        kept.message = judge_second_expansion(c, kept, awaited, &said);
        if (said && !kept.message) run_err(c.load, kNoMemory);
        break;
      case Awaited::kBraces:
        kept.message = judge_braces(c, kept, awaited, &said);
        if (said && !kept.message) run_err(c.load, kNoMemory);
        break;
    }
    kept.state = said ? Kept::kSaid : Kept::kDropped;
  }
  for (size_t i = 0; i < c.exit_count; i++) {
    Kept& kept = c.kept[c.exits[i].warning];
    if (kept.state == Kept::kDropped) continue;
    bool said = false;
    kept.message = judge_zero_exit(c, c.exits[i], kept, &said);
    if (said && !kept.message) run_err(c.load, kNoMemory);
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
  CheckWarning warning = {
      kept.path,       kept.line,       kept.message,
      kept.error,      kept.trap,       kept.fix_text != nullptr,
      kept.fix_column, kept.fix_length, kept.fix_text};
  return warning;
}

void set_check_folder(Check* check, const char* folder) {
  check->folder = folder;
}

int print_check_report(const Check* check) {
  for (size_t i = 0; i < check->kept_count; i++) {
    const Kept& kept = check->kept[i];
    if (kept.error) {
      out("%s:%" PRId64 ": error: %s\n", kept.path, kept.line, kept.message);
    } else {
      out("%s:%" PRId64 ": warning: %s [%s]\n", kept.path, kept.line,
          kept.message, kTrapRows[kept.trap].id);
    }
  }
  return static_cast<int>(check->kept_count);
}

// An include that could not be opened, in full: the path tried, the folder
// it was tried from, why, and the path that reads it from the including
// file's folder when the file is there.
static char* include_failure_message(const Check& c, const Failure& failure) {
  char folder[LINE_SIZE] = "", nearby[LINE_SIZE], from[kPhraseSize] = "";
  char instead[kPhraseSize] = "";
  if (!is_absolute(failure.detail)) {
    folder_of_load(c, folder, sizeof folder);
    format_into(from, sizeof from, " (tried from the folder '%s')", folder);
  }
  if (failure.path && path_from_its_folder(c, failure.path, failure.depth,
                                           failure.detail, nearby)) {
    format_into(instead, sizeof instead,
                "; from the folder of '%s' it is '%s': write 'include %s'",
                failure.path, nearby, nearby);
  }
  return message_of("problem while opening included file '%s': %s%s%s",
                    failure.detail, failure.reason, from, instead);
}

char* check_failure_message(const Check* check, const Failure& failure) {
  if (check && failure.kind == Failure::kLineError && failure.reason &&
      failure.detail) {
    return include_failure_message(*check, failure);
  }
  return check_failure_message(failure);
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
  char* message = check_failure_message(check, failure);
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
