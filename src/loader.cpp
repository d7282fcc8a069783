// loader.cpp: task files into the task table, one line at a time.
#include "loader.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "report.h"
#include "text.h"
#include "variables.h"

// main and terminate release the body lines themselves; destroying the
// table at exit would only walk its 4096 empty slots once more, which costs
// a fifth of a small run. The union keeps the table from being destroyed.
union TaskTable {
  Task tasks[MAX_TASKS];
  constexpr TaskTable() : tasks() {}
  ~TaskTable() {}
};
static TaskTable gTaskTable;
Task (&gTasks)[MAX_TASKS] = gTaskTable.tasks;
int gTasksCount;
Task* gCurrentTask;
int gInsideTask;
int64_t gLineStack[MAX_INCLUDE_DEPTH];
int gLineStackIndex;
char* gFileContent;

// The texts of the files being loaded: the main file and one per open
// include. An including file goes on splitting its own text after the
// included one is done, so only the innermost text can be released early.
static char* gFileTexts[MAX_INCLUDE_DEPTH + 1];
static int gFileTextCount;

static const size_t kUnknownSizeChunk = 64 * 1024;

int parse_task(char* line) {
  char* name = start_with_word(line, "task");
  if (!name) return 0;
  trim_left(&name);
  // The table is checked first: a 65th header with a long name is reported
  // as the full table.
  if (gTasksCount == MAX_TASKS) perr("too many tasks.\n");
  size_t length = strlen(name);
  if (length >= sizeof gTasks[0].name) perr("task name too long.\n");

  Task* task = &gTasks[gTasksCount];
  memcpy(task->name, name, length + 1);
  task->first_line = gLine + 1;
  gCurrentTask = task;
  gInsideTask = 1;
  gTasksCount++;
  return 1;
}

int is_task(const char* name) {
  for (int i = 0; i < gTasksCount; i++) {
    if (strcmp(gTasks[i].name, name) == 0) return i;
  }
  return -1;
}

int parse_include(char* line) {
  char* path = start_with_word(line, "include");
  if (!path) return 0;
  if (gLineStackIndex == MAX_INCLUDE_DEPTH)
    perr("include depth exceeded 10.\n");
  gLineStack[gLineStackIndex++] = gLine;

  trim_left(&path);
  trim_right(path);
  // The included file's open failure still shows the include statement's
  // number: process_file resets gLine only once the file is read.
  if (process_file(path, 0) != 0)
    perr("problem while opening included file.\n");

  gLine = gLineStack[--gLineStackIndex];
  return 1;
}

static void store_body_line(char* line) {
  Task* task = gCurrentTask;
  if (task->line_count == MAX_TASK_LINES) perr("too many lines in task.\n");

  size_t length = strlen(line);
  size_t room = length + 1;
  // A cmd line is expanded again in place when it runs, and its command text
  // may then grow to a whole line's length.
  if (char* command = start_with_word(line, "cmd")) {
    trim_left(&command);
    size_t needed = static_cast<size_t>(command - line) + LINE_SIZE;
    if (needed > room) room = needed;
  }
  char* copy = new (std::nothrow) char[room];
  if (!copy) run_err("Could not allocate task line.\n");
  memcpy(copy, line, length + 1);
  task->lines[task->line_count++].reset(copy);
}

static const char* search(const char* from, char byte, const char* end) {
  const void* found = memchr(from, byte, end - from);
  return found ? static_cast<const char*>(found) : end;
}

// Where a byte next occurs in the rest of a file's text. It is searched for
// again only once a line has passed the occurrence found last, so a byte
// that few lines hold costs one scan of the whole text instead of one scan
// of every line.
struct NextByte {
  char byte;
  const char* at;  // the occurrence, or the end of the text when none is left
};

static const char* find_from(NextByte* next, const char* from,
                             const char* end) {
  if (next->at < from) next->at = search(from, next->byte, end);
  return next->at;
}

// The line pipeline from the body-end test on, for a line already cut at
// its comment. expand is false when the line holds no '$', and may_define
// false when it holds no '=' and expansion cannot bring one in; the
// expansion and the definition stage would then change nothing.
static void process_line(char* line, bool expand, bool may_define) {
  // An empty line keeps a body open, and so does a comment-only line, which
  // is empty by now. VT and FF do not indent.
  if (gInsideTask && line[0] != '\0' && line[0] != ' ' && line[0] != '\t') {
    gCurrentTask = nullptr;
    gInsideTask = 0;
  }
  char* pos = line;
  trim_left(&pos);

  if (expand) process_variable_substitution(pos);
  if (parse_task(pos)) return;
  if (!parse_include(pos) && may_define) parse_variable_definition(pos);
  // Tested after the include stage: an included file that ends inside a
  // body leaves that task current, and this line joins it.
  if (gInsideTask && gCurrentTask) store_body_line(pos);
}

// Splits the text into lines and runs each through the pipeline. The text
// is what the reading left: CR LF pairs still in it, terminated where it
// ends. A line is a copy in the line buffer only when it may be expanded;
// every other line is terminated and worked on in the text itself, which
// nothing reads after the line is done.
static void process_text(char* text, char* end) {
  NextByte lf = {'\n', search(text, '\n', end)};
  NextByte cr = {'\r', search(text, '\r', end)};
  NextByte hash = {'#', search(text, '#', end)};
  NextByte dollar = {'$', search(text, '$', end)};
  NextByte equals = {'=', search(text, '=', end)};
  char line[2 * LINE_SIZE];  // room for an expansion from inside a full line

  char* start = text;
  while (start < end) {
    const char* lf_at = find_from(&lf, start, end);
    const char* cr_at = find_from(&cr, start, end);
    char* brk = start + ((lf_at < cr_at ? lf_at : cr_at) - start);
    // A CR LF pair is one line break, as reading in text mode makes it.
    char* next = brk == end                         ? end
                 : brk[0] == '\r' && brk[1] == '\n' ? brk + 2
                                                    : brk + 1;
    gLine++;

    // Longer lines are cut: the rest of the line is never looked at.
    char* cut = brk - start > LINE_SIZE - 1 ? start + (LINE_SIZE - 1) : brk;
    // The first '#' that no backslash escapes starts the comment; one that
    // starts the line always does, whatever ended the line before.
    const char* hash_at = find_from(&hash, start, end);
    while (hash_at < cut && hash_at > start && hash_at[-1] == '\\') {
      hash_at = find_from(&hash, hash_at + 1, end);
    }
    if (hash_at < cut) cut = start + (hash_at - start);

    bool expand = find_from(&dollar, start, end) < cut;
    bool may_define = find_from(&equals, start, end) < cut;
    if (expand) {
      memcpy(line, start, cut - start);
      line[cut - start] = '\0';
      process_line(line, true, true);
    } else {
      // Over the '#', the line break, the first byte past a cut or the
      // terminator: no byte of a later line.
      *cut = '\0';
      process_line(start, false, may_define);
    }
    start = next;
  }
}

[[noreturn]] static void fail_allocation(FILE* file, char* text) {
  free(text);
  fclose(file);
  run_err("Could not allocate input file data.\n");
}

// Reads a whole file into one terminated buffer and sets *length to the
// length of its text: up to its first Ctrl-Z or NUL, as Windows' text mode
// delivers it on every platform. CR LF pairs stay; the line splitter takes
// them as one line break. nullptr when the file cannot be opened.
static char* read_text(const char* path, size_t* length) {
  FILE* file = fopen(path, "rb");
  if (!file) return nullptr;
  // The text is read in one piece straight into its own buffer; a stdio
  // buffer would only be allocated and copied through.
  setvbuf(file, nullptr, _IONBF, 0);
  struct stat info;
  bool known_size = false;
  if (fstat(fileno(file), &info) == 0) {
    // Only Windows refuses to open a directory; elsewhere it would read as
    // an error or as a huge size.
    if (S_ISDIR(info.st_mode)) {
      fclose(file);
      return nullptr;
    }
    known_size = S_ISREG(info.st_mode);
  }

  char* text = nullptr;
  size_t used = 0;
  if (known_size) {
    if (static_cast<uintmax_t>(info.st_size) >= SIZE_MAX) {
      fail_allocation(file, text);
    }
    size_t size = static_cast<size_t>(info.st_size);
    text = static_cast<char*>(malloc(size + 1));
    if (!text) fail_allocation(file, text);
    used = fread(text, 1, size, file);  // a short read ends the text there
  } else {
    // A pipe or a device has no size to go by: read to its end.
    size_t capacity = kUnknownSizeChunk;
    text = static_cast<char*>(malloc(capacity));
    if (!text) fail_allocation(file, text);
    for (;;) {
      if (used == capacity - 1) {
        char* bigger = capacity <= SIZE_MAX / 2
                           ? static_cast<char*>(realloc(text, capacity * 2))
                           : nullptr;
        if (!bigger) fail_allocation(file, text);
        text = bigger;
        capacity *= 2;
      }
      size_t got = fread(text + used, 1, capacity - 1 - used, file);
      if (got == 0) break;
      used += got;
    }
  }
  fclose(file);

  if (const void* ctrl_z = memchr(text, 0x1A, used)) {
    used = static_cast<const char*>(ctrl_z) - text;
  }
  if (const void* nul = memchr(text, '\0', used)) {
    used = static_cast<const char*>(nul) - text;
  }
  text[used] = '\0';
  *length = used;
  return text;
}

int process_file(const char* path, int report_open_failure) {
  size_t length;
  char* text = read_text(path, &length);
  if (!text) {
    if (report_open_failure) {
      out("error: Couldn't open %s\n", path);
      usage(gProgName);
    }
    return -1;
  }
  gFileTexts[gFileTextCount++] = text;
  gFileContent = text;
  gLine = 0;
  gInsideTask = 0;

  process_text(text, text + length);

  // Every name, value and body line that outlives the load is a copy.
  free(text);
  gFileTexts[--gFileTextCount] = nullptr;
  gFileContent = gFileTextCount ? gFileTexts[gFileTextCount - 1] : nullptr;
  return 0;
}

void release_file_texts() {
  while (gFileTextCount > 0) {
    free(gFileTexts[--gFileTextCount]);
    gFileTexts[gFileTextCount] = nullptr;
  }
  gFileContent = nullptr;
}

void release_task_lines() {
  for (int i = 0; i < gTasksCount; i++) {
    for (int k = 0; k < gTasks[i].line_count; k++) gTasks[i].lines[k].reset();
  }
}
