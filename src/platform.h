// platform.h: what differs from one system to another, each side in a file
// of its own (platform-posix.cpp, platform-win32.cpp): starting the command
// interpreter, writing standard output and ending the process.
#pragma once

#include <cstdarg>

// Prepares the process before anything is loaded or printed.
void start_platform();

// Runs text through the system's command interpreter with the program's
// standard handles, waits for it and returns its exit status. A child that
// cannot be started ends the run.
int run_command(const char* text);

// Formats to standard output (buffered) and pushes the buffer to the system.
void write_output(const char* format, va_list args);
void flush_output();

// Whether arg asks for the help text in this system's own way, beside the
// --help that every build takes.
bool is_native_help_flag(const char* arg);

// Ends the process at once with status; the runtime's exit-time work (its
// flush included) does not run.
[[noreturn]] void exit_process(int status);
