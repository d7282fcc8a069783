// streams.h: the server's standard streams, the one part of it that
// differs per system (streams-posix.cpp, streams-win32.cpp). Bytes pass
// unchanged both ways: the protocol's header lines end in CR LF of their
// own.
#pragma once

#include <cstddef>
#include <string_view>

#include "documents.h"

PathStyle host_path_style();

// Keeps standard input and output for the protocol alone: the server
// reads and writes them through copies of its own, and the standard
// streams themselves become the null device and standard error. Whatever
// else in the process reads standard input or writes standard output (a
// task file that includes /dev/stdin, a message printed by the program's
// code) then neither takes the client's bytes nor writes among its
// messages.
void take_standard_streams();

// Reads what has come, waiting for at least a byte; 0 at the end of the
// input or on an error.
size_t read_input(char* buffer, size_t capacity);
// Whether bytes wait to be read, so that read_input would not wait, or come
// within milliseconds.
bool input_waiting(int milliseconds);
// Writes all of bytes; false when they could not be written.
bool write_output(std::string_view bytes);
// Writes a line to standard error.
void write_log(std::string_view line);
