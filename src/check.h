// check.h: tovi --check's view of the lines that load but do not do what
// they look like. The loader calls these, while gChecking is set, with what
// it decided about the line at gLine; each keeps a warning (report.h) that
// says what tovi will do with the line and how to write what was probably
// meant. They change nothing of the load.
#pragma once

#include <cstdint>

// A task header; name is the task's name, glued says whether no blank
// separates it from the keyword, and defined_before whether a task of that
// name came first.
void check_task_header(const char* line, const char* name, bool glued,
                       bool defined_before);
// An include statement, whose keyword may be glued to its path.
void check_include(const char* line, const char* path, bool glued);
// A body line that joined task, whose body the file included at line
// include_line left open, rather than the task it stands under.
void check_joined_line(const char* line, const char* task,
                       int64_t include_line);
// An indented line outside any task body, which is neither a header nor an
// include. body_ended_at is the line of this file that ended the last body
// (0: none did); defined_name is the variable the line defined, if any.
void check_stray_line(const char* line, int64_t body_ended_at,
                      const char* defined_name);
// A line at the left margin that is no statement; ends_body names the task
// whose body it ended, if it did.
void check_margin_line(const char* line, const char* ends_body);
// A body line of task as it is stored; original is the line before a
// definition cut it, and defined_name the variable it defined, if any.
void check_body_line(const char* task, const char* line, const char* original,
                     const char* defined_name);
// A definition just made.
void check_value(const char* name, const char* value);
// A body line whose comment was cut at hash, a line of its own text start.
void check_comment(const char* start, const char* hash);
// The text of the file ended early at stop (NUL or Ctrl-Z), with bytes after.
void check_early_end(char stop);
// Once every file has loaded: takes back the warnings about calls of tasks
// that turned out to be defined further down.
void check_calls(int (*find_task)(const char* name));
// Forgets the calls still to be looked at, as when a load is cut short.
void forget_calls();
