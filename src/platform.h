// platform.h: what differs from one system to another, each side in a file
// of its own (platform-posix.cpp, platform-win32.cpp): starting the command
// interpreter, writing standard output, signals and ending the process.
// The platform files report what happened and print nothing: the units
// above decide what to say. They include nothing of the program's but this.
#pragma once

#include <cstddef>
#include <cstdint>

// Prepares the process before anything is loaded or printed.
void start_platform();

// How a command ended.
struct CommandEnd {
  enum How {
    kExited,      // with status
    kNotStarted,  // the interpreter could not be started
    kSignalled,   // by signal (POSIX)
    kUnknown,     // the wait or the status query failed: no status to trust
  } how;
  int status;
  int signal;
  // A signal meant for the whole run, 0 when none: one that tovi received
  // while the command ran and passed on to it (a kill of tovi, a hangup), or
  // an interrupt from the terminal that ended the command. The run ends by
  // it once the command has ended.
  int run_signal;
};

// Runs text through the system's command interpreter with the program's
// standard handles and waits for it, without a time limit.
CommandEnd run_command(const char* text);

// Writes bytes to standard output, and pushes whatever the system's side
// still holds. A failure stops nothing: the first one is kept for
// output_error.
void write_output(const char* bytes, size_t length);
void flush_output();
// The errno of the first write or flush of standard output that failed, or 0.
int output_error();

// Task files, read as bytes with the system's own calls (stdio would cost
// every start of tovi its buffers and code). Opens path for reading and
// returns its number, or -1 when it cannot be opened (a directory cannot),
// with errno saying why.
// *size is the size a regular file says it has, else 0: only a hint, since
// files under /proc say 0 and hold text, and a file may grow.
int open_file(const char* path, uint64_t* size);
// Up to size bytes: the count read, 0 at the end of the file, -1 when the
// read failed (errno says why). Fewer bytes than asked do not mean the end.
long read_file(int file, char* to, size_t size);
void close_file(int file);
// Whether path names a regular file (opening nothing, so a FIFO does not
// wait for its writer).
bool is_regular_file(const char* path);
// The working folder, as UTF-8, into to; false when it is longer than size
// or cannot be had.
bool working_folder(char* to, size_t size);

// Whether task files not in UTF-8 are taken to be in the system's ANSI code
// page and converted (Windows, where the ANSI code page is the one editors
// saved in before UTF-8). Elsewhere the bytes pass through as they are.
bool converts_ansi_files();
// Converts text in the system's ANSI code page to UTF-8 in out, which has
// room for 3 * length bytes, and returns the bytes written. *used is how
// much of text was converted: a lead byte that ends the text waits for the
// byte after it. A pass-through where converts_ansi_files() is false.
size_t ansi_to_utf8(const char* text, size_t length, char* out, size_t* used);

// Whether arg asks for the help text in this system's own way, beside the
// --help that every build takes.
bool is_native_help_flag(const char* arg);
// Where the help text sends the reader for the whole manual.
const char* manual_reference();

// Whether the command interpreter takes a command line that starts with a
// quote and holds more than two apart: cmd /C removes the first and the
// last quote of such a line.
bool interpreter_strips_outer_quotes();

// Whether the system hands status on as success: on POSIX only its low 8
// bits reach the caller, so 256 reads as 0.
bool reads_as_success(int status);
// The status the caller sees for status: its low 8 bits on POSIX.
int status_as_seen(int status);

// What a command line means to the command interpreter, where tovi's advice
// differs: sh takes the backslash of \# away and substitutes $(...) and
// `...`, and joins a line that ends in '\' to the next; cmd keeps the
// backslash, substitutes nothing, and joins at '^'.
bool interpreter_is_sh();

// Ends the process at once with status; the runtime's exit-time work, its
// flush included, does not run.
[[noreturn]] void exit_process(int status);
// Ends the process by signal, as a process that the signal killed, so that
// the shell that started tovi sees the signal (a script stops at Ctrl-C).
// Where a signal cannot end the process (process 1), exits with 128 + signal.
[[noreturn]] void exit_by_signal(int signal);
