// platform.h: what differs from one system to another, each side in a file
// of its own (platform-posix.cpp, platform-win32.cpp): starting the command
// interpreter, writing standard output, signals and ending the process.
#pragma once

#include <cstdarg>
#include <cstddef>

// Prepares the process before anything is loaded or printed.
void start_platform();

// Runs text through the system's command interpreter with the program's
// standard handles, waits for it and returns its exit status. A child that
// cannot be started ends the run. While the command runs, an interrupt from
// the terminal (Ctrl-C) is the command's to act on, not tovi's; on POSIX, one
// that ended the command ends tovi too, by the same signal, when it leaves
// through exit_process.
int run_command(const char* text);

// Formats to standard output (buffered) and pushes the buffer to the system.
// A failure stops nothing: the first one is kept for output_error.
void write_output(const char* format, va_list args);
void flush_output();
// The errno of the first write or flush of standard output that failed, or 0.
int output_error();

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

// Ends the process at once with status (or by the interrupt that ended the
// last command); the runtime's exit-time work, its flush included, does not
// run.
[[noreturn]] void exit_process(int status);
