// traps.h: the traps of the task file format that tovi --check names, one
// row each: a short id that stays the same from release to release (users
// write it in allow comments, editors show it), and the message, a printf
// format whose words the check fills in. A row whose fix is mechanical says
// so; the check then hands the edit with the warning.
#pragma once

#include <cstddef>

// X(enumerator, id, fixable, message)
#define TOVI_TRAPS(X)                                                          \
  X(kTaskGlued, "task-glued", false,                                           \
    "'%s' starts a task named '%s' (a keyword needs no blank after it); "      \
    "anything else needs a name that does not start with 'task'")              \
  X(kTaskEmpty, "task-empty", false,                                           \
    "'task' alone starts a task with an empty name: the listing shows it as "  \
    "'  - ', and no command line can name it; give it a name")                 \
  X(kTaskColon, "task-colon", true,                                            \
    "task name '%s' ends in ':', which belongs to it (make's rules end so, "   \
    "tovi's headers do not): a call or a command line naming '%s' does not "   \
    "find it; write 'task %s'")                                                \
  X(kTaskPrerequisites, "task-prerequisites", true,                            \
    "task name '%s' holds make's list of prerequisites, which belongs to the " \
    "name: a call or a command line naming '%s' does not find it, and '%s' "   \
    "never runs first; write 'task %s' with %s as the first lines of its "     \
    "body")                                                                    \
  X(kTaskDescription, "task-description", true,                                \
    "task name '%s' holds a description, which belongs to the name: a call "   \
    "or a command line naming '%s' does not find it; write 'task %s', with "   \
    "the description on a comment line above it: # %s")                        \
  X(kTaskBlanks, "task-blanks", true,                                          \
    "task name '%s' ends in blanks, which belong to it (also those before a "  \
    "comment): a call or a command line naming '%s' does not find it")         \
  X(kTaskTwice, "task-twice", false,                                           \
    "task '%s' is defined again: only its first definition runs; rename one "  \
    "of them")                                                                 \
  X(kIncludeGlued, "include-glued", false,                                     \
    "'%s' includes the file '%s' (a keyword needs no blank after it); "        \
    "anything else needs a name that does not start with 'include'")           \
  X(kIncludeMisspelt, "include-misspelt", true,                                \
    "'%s' is no include statement: '%s' is not 'include' (keywords are lower " \
    "case and spelt in full), so nothing is included; write 'include %s'")     \
  X(kIncludeHabit, "include-habit", true,                                      \
    "'%s' is no include statement: tovi's is 'include PATH', and '%s' is "     \
    "another tool's, so this line is passed over and '%s' is never read; "     \
    "write 'include %s'%s")                                                    \
  X(kIncludeFromHere, "include-from-here", true,                               \
    "'include %s' reads '%s' from the folder tovi runs in (%s), not from the " \
    "folder of '%s', where '%s' is also found: that one is never read; "       \
    "write 'include %s' if it is the one meant")                               \
  X(kIncludeTwice, "include-twice", false,                                     \
    "'%s' loads '%s' a second time (%s loaded it first): its tasks are "       \
    "defined twice, and what it defines now is never used; include it once")   \
  X(kIncludeTooLate, "include-too-late", false,                                \
    "'%s' comes after the file that defines '%s' first (%s, '%s'), and the "   \
    "first definition wins: '%s' in '%s' is never used, nor is any other "     \
    "definition it makes again; put this include statement above the one of "  \
    "%s")                                                                      \
  X(kIncludeLeavesBody, "include-leaves-body", false,                          \
    "'%s' joins the body of task '%s', which the file included at line "       \
    "%lld left open, and runs with it; end that file with a line at the "      \
    "left margin that is no comment")                                          \
  X(kStrayMisspeltHeader, "stray-misspelt-header", false,                      \
    "'%s' is indented, but in no task: line %lld, '%s', is no task header, "   \
    "so this line never runs%s; write '%s' there")                             \
  X(kStrayAfterInclude, "stray-after-include", false,                          \
    "'%s' is indented, but in no task: the include statement at line %lld "    \
    "ended the task body above, as an include does when its file ends "        \
    "outside a task body, so this line never runs%s; put the include "         \
    "statement above the task header")                                         \
  X(kStrayAfterMark, "stray-after-mark", false,                                \
    "'%s' is indented, but in no task: the byte-order mark that starts line "  \
    "%lld ended the task body above, so this line never runs%s; remove that "  \
    "mark")                                                                    \
  X(kStrayAfterBody, "stray-after-body", false,                                \
    "'%s' is indented, but in no task: the task body above ended at line "     \
    "%lld, so this line never runs%s; indent line %lld if it belongs to the "  \
    "body")                                                                    \
  X(kStrayBeforeTasks, "stray-before-tasks", false,                            \
    "'%s' is indented, but in no task (no task header comes before it in "     \
    "this file), so it never runs%s; put a task header above it")              \
  X(kMisspeltHeader, "task-misspelt", true,                                    \
    "'%s' is no task header: '%s' is not 'task' (keywords are lower case and " \
    "spelt in full), so the indented lines below it belong to no task; "       \
    "write '%s'")                                                              \
  X(kCommentedHeader, "commented-header", false,                               \
    "'%s' is a comment, not a task header: the indented lines below it join "  \
    "the body of task '%s' and run with it; comment them out as well")         \
  X(kNoBreakSpace, "no-break-space", true,                                     \
    "'%s' starts with a no-break space, which does not indent: it is no body " \
    "line and never runs%s%s; indent with spaces or TABs")                     \
  X(kMarginCommand, "margin-command", true,                                    \
    "'%s' is at the left margin, so it is no body line and never runs%s%s; "   \
    "indent it under its task header")                                         \
  X(kByteOrderMark, "byte-order-mark", true,                                   \
    "'%s' starts with a byte-order mark (the bytes EF BB BF, left where two "  \
    "files were joined), which does not show but is text, %s; remove the "     \
    "mark")                                                                    \
  X(kTextUtf16, "text-utf16", false,                                           \
    "a NUL byte ends the text here, and the bytes around it read as UTF-16 "   \
    "without a byte-order mark: tovi reads UTF-16 only after one (FF FE or "   \
    "FE FF); save the file as UTF-8, or as UTF-16 with its mark")              \
  X(kTextEndsEarly, "text-ends-early", false,                                  \
    "%s ends the text here: tovi reads nothing after it; remove that byte if " \
    "the rest belongs to the file")                                            \
  X(kNoCommand, "no-command", true,                                            \
    "'%s' is none of print, call, cmd and exit: it is skipped when task '%s' " \
    "runs%s")                                                                  \
  X(kCommandGlued, "command-glued", false,                                     \
    "'%s' %s when task '%s' runs (a command needs no blank after it); write "  \
    "'%s %s' if that is meant")                                                \
  X(kCommandMisspelt, "command-misspelt", false,                               \
    "'%s' %s when task '%s' runs: '%s' is no command, but starts with '%s' "   \
    "(a command needs no blank after it); write '%s%s%s' if that is meant")    \
  X(kCommandDefines, "command-defines", false,                                 \
    "'%s' defines the variable '%s' and also %s when task '%s' runs (a "       \
    "command needs no blank after it); define variables outside task bodies")  \
  X(kAfterExit, "after-exit", false,                                           \
    "'%s' comes after the exit at line %lld in task '%s', so it never "        \
    "runs%s")                                                                  \
  X(kExitInCalledTask, "exit-in-called-task", true,                            \
    "'%s' ends the whole run with status 0, not only task '%s': %s calls it, " \
    "and no line after that call runs; a task goes back to its caller after "  \
    "its last line, so remove this line")                                      \
  X(kExitNotNumber, "exit-not-number", false,                                  \
    "exit code '%s' is %s: the run ends with status %d")                       \
  X(kExitBeyondStatus, "exit-beyond-status", false,                            \
    "exit code '%s' is beyond 0 to 255, and the system keeps only the low 8 "  \
    "bits of a status: the run ends with status %d%s; use a code from 0 to "   \
    "255")                                                                     \
  X(kCallBlanks, "call-blanks", true,                                          \
    "the called name '%s' ends in blanks, which belong to it (also those "     \
    "before a comment): only a task whose name ends in the same blanks is "    \
    "found")                                                                   \
  X(kCallUndefined, "call-undefined", false,                                   \
    "no task is named '%s': when task '%s' runs, this call says so, and the "  \
    "run fails")                                                               \
  X(kCmdEmpty, "cmd-empty", false,                                             \
    "'%s' alone runs an empty command, which does nothing and succeeds; give " \
    "it the command to run")                                                   \
  X(kShellState, "shell-state", false,                                         \
    "'%s' changes %s of its own shell only, which ends with this line: %s; "   \
    "%s")                                                                      \
  X(kContinuation, "continuation", false,                                      \
    "'%s' ends in '%s', which joins no line here: the next line is not part "  \
    "of the command, since each cmd line runs on its own; write the whole "    \
    "command on one line")                                                     \
  X(kMakeDollar, "make-dollar", true,                                          \
    "'%s' passes '$$' on as it stands (make's way to write one '$' is not "    \
    "tovi's), and sh reads '$$' as its own process number: '$$%s' is that "    \
    "number followed by '%s'; write '$%s'")                                    \
  X(kBashOnly, "bash-only", true,                                              \
    "'%s' uses %s, which bash has and /bin/sh lacks where it is not bash (as " \
    "on Debian and Ubuntu, where it is dash): %s; %s")                         \
  X(kBraceExpansion, "brace-expansion", true,                                  \
    "'%s' uses bash's brace expansion, which /bin/sh lacks where it is not "   \
    "bash (as on Debian and Ubuntu, where it is dash): '%s' stays one word "   \
    "with its braces; write the words out: %s")                                \
  X(kQuotedBackslashHash, "quoted-backslash-hash", true,                       \
    "'%s' puts \\# inside %s quotes, where sh keeps the backslash: the "       \
    "command gets '\\#'; end the quotes around it: %s in place of \\#")        \
  X(kCmdOuterQuotes, "cmd-outer-quotes", true,                                 \
    "cmd /C takes the first and the last '\"' off a command that starts with " \
    "'\"' and holds more: this line runs '%s'; quote the whole command: cmd "  \
    "\"%s\"")                                                                  \
  X(kHashInValue, "hash-in-value", false,                                      \
    "the '#' starts a comment, wherever it stands (in a word or in quotes "    \
    "too), so the value of '%s' in '%s' is '%s'; no value can hold a bare "    \
    "'#' ('\\#' keeps its backslash)")                                         \
  X(kHashInPrint, "hash-in-print", false,                                      \
    "the '#' starts a comment, wherever it stands (in a word or in quotes "    \
    "too), so '%s' prints '%s'; no print line can write a bare '#' ('\\#' "    \
    "writes its backslash too)")                                               \
  X(kHashInCmd, "hash-in-cmd", true,                                           \
    "the '#' starts a comment, wherever it stands (in a word or in quotes "    \
    "too), so '%s' runs '%s'; %s")                                             \
  X(kPrintBackslashHash, "print-backslash-hash", false,                        \
    "'%s' prints '%s', backslash and all: print writes its text as it "        \
    "stands, and no print line can write a bare '#'; %s")                      \
  X(kPrintBlanksBeforeComment, "print-blanks-before-comment", false,           \
    "'%s' prints '%s', with the blanks before its comment; put the comment "   \
    "on a line of its own")                                                    \
  X(kPrintShellVariable, "print-shell-variable", false,                        \
    "'%s' prints '%s' as it stands: print is no shell, and tovi's references " \
    "are $(NAME), to tovi's own variables; to print the environment's value, " \
    "write: %s")                                                               \
  X(kPrintRedirect, "print-redirect", true,                                    \
    "'%s' prints '%s' with its '%s': print is no shell, so nothing is %s; "    \
    "write: %s")                                                               \
  X(kPrintIndent, "print-indent", false,                                       \
    "the blanks after 'print' are dropped, so '%s' prints '%s' at the left "   \
    "margin; %s")                                                              \
  X(kBracesInPrint, "braces-in-print", true,                                   \
    "'${%s}' is no reference, and this line prints it as it stands: tovi "     \
    "writes a reference as $(%s)")                                             \
  X(kBracesInCmd, "braces-in-cmd", true,                                       \
    "'${%s}' is no reference to tovi's '%s': %s; tovi writes a reference as "  \
    "$(%s)")                                                                   \
  X(kExpandedAgainFails, "expanded-again-fails", false,                        \
    "'%s' still holds '$(' after the load's expansion (a value brought it "    \
    "in), so it is expanded again when it runs, and the run fails there with " \
    "'%s'")                                                                    \
  X(kExpandedAgainLater, "expanded-again-later", false,                        \
    "'%s' still holds '$(' after the load's expansion (a value brought it "    \
    "in), so it is expanded again when it runs, with $(%s) from %s:%lld, "     \
    "further down: it runs '%s'; define the variable above this line if that " \
    "is meant")                                                                \
  X(kMakeAssign, "make-assign", true,                                          \
    "'%s' defines a variable named '%s', not '%s' %s")                         \
  X(kShellAssign, "shell-assign", true,                                        \
    "'%s' defines a variable named '%s', not '%s' ('%s' is a shell's word, "   \
    "not tovi's): $(%s) keeps any other value; write '%s = %s'%s")             \
  X(kValueBlanks, "value-blanks", true,                                        \
    "the value of '%s' ends in blanks, which belong to it (also those before " \
    "a comment): $(%s) inserts them")                                          \
  X(kDefinitionInBody, "definition-in-body", false,                            \
    "'%s' is a definition, made as the file loads, for every task: it is no "  \
    "step of task '%s'%s; define variables above the task headers")            \
  X(kDefinedAgain, "defined-again", false,                                     \
    "'%s' defines '%s' again, but the first definition wins (%s, '%s'): this " \
    "one is never used; %s")                                                   \
  X(kAllowUnknown, "allow-unknown", false,                                     \
    "'%s' names no warning of tovi --check, so it allows nothing; the ids "    \
    "are listed in the manual (man tovi, CHECKING)")

// Each row of TOVI_TRAPS becomes one enumerator, numbered from 0 in list order: kTaskGlued is 0,
// kTaskEmpty 1, kTaskColon 2. A row put in the middle moves the number of each row after it, while
// the ids stay as they were, so it is the id and not the number that may be kept outside the
// program. The enum is unscoped: a Trap turns into an int by itself and can index kTrapRows
// directly, but the way back needs a cast, as in trap_by_id. Two rows with the same enumerator do
// not compile.
enum Trap {
// Takes the first of a row's four arguments and drops the rest: X(kTaskColon, "task-colon", true,
// "...") leaves just "kTaskColon,". All four parameters must still be named, since a macro has to
// accept as many arguments as each row passes; a new column in the list therefore means changing
// this macro and TOVI_TRAP_ROW in traps.cpp together. The commas inside a message do no harm,
// because they stand within string literals, and the adjacent literals of a long message count as
// one argument.
#define TOVI_TRAP_ENUM(name, id, fixable, message) name,
  // The list calls whichever macro it is handed, here once per row. Neither a comma nor a
  // semicolon belongs after this call: each row brings its own comma, the last one included, so
  // kTrapCount can follow directly. As kTrapCount comes after the last row, its value is that
  // row's number plus one, which is the number of rows; with three rows numbered 0, 1 and 2 it
  // would be 3. It has to stay last, and no enumerator may be given a value by hand, or the
  // numbers would no longer match the positions in kTrapRows.
  TOVI_TRAPS(TOVI_TRAP_ENUM)
#undef TOVI_TRAP_ENUM
      kTrapCount
};

// A row does not hold its own enumerator: its place in kTrapRows is what ties it to its trap. The
// order of the fields matters, since traps.cpp fills them by position as {id, fixable, message}.
// Exchanging id and message here alone would still compile, both being const char*, and trap_by_id
// would then compare ids with messages. Both pointers lead to string literals, which last as long
// as the process does, so nobody frees them and a copy of a row stays valid without copying its
// text.
struct TrapRow {
  // Matched by trap_by_id byte for byte, case included, over the exact length: "task-colon" is
  // found with length 10, and the same 10 bytes at the start of a longer text are found as well,
  // so a caller can pass a slice without copying it. With length 4, "task" finds nothing. Ids have
  // to be unique, and the compiler does not check that: with two equal ids the search would stop
  // at the first row and never reach the second. An id need not mirror its enumerator:
  // kMisspeltHeader has "task-misspelt", while kStrayMisspeltHeader has "stray-misspelt-header".
  const char* id;
  // This says that an edit exists, not that it may be made unasked; that second question is for
  // fix_is_safe. The traps it accepts are all marked true here, but not the other way round:
  // kTaskColon passes both, whereas kExitInCalledTask is fixable and yet refused, since removing
  // its exit line changes how the run goes on. The two are kept by hand in separate places, so
  // turning a row to false here means taking its case out of fix_is_safe as well.
  bool fixable;         // the check hands an edit with each warning
  // The arguments must agree with the row in number, order and type: kTaskEmpty takes none,
  // kTaskColon three strings, and kStrayAfterBody a string, a long long, a string and another long
  // long, while kExitNotNumber ends with an int. A format looked up in a table is not a literal at
  // the call, so compilers generally cannot check this, and a mismatch is undefined behaviour.
  // Rewording a message is free as long as its conversions stay the same and in the same order;
  // otherwise the code that fills it in has to change too. A plain percent sign would have to be
  // written as %%. No message ends in a newline.
  const char* message;  // a printf format
};

// The extern is needed because a const array at namespace scope is otherwise private to its source
// file. traps.cpp includes this header before it defines the table, and so the definition takes
// its external linkage from this line. Valid indexes run from 0 to kTrapCount - 1. kTrapCount
// itself is a Trap value that trap_by_id returns for an unknown id, and it points one past the
// last row, so its result has to be compared with kTrapCount before it is used as an index. The
// rows are const and shared by all callers: what varies from warning to warning goes into the
// arguments of the message, not into the row.
extern const TrapRow kTrapRows[kTrapCount];

// The trap whose id is [id, id + length), or kTrapCount.
Trap trap_by_id(const char* id, size_t length);

// Whether the row's fix only mends a spelling, so that the line does what it
// plainly means and nothing else changes: an editor may make all such
// fixes of a file at once.
bool fix_is_safe(Trap trap);
