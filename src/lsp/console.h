// console.h: whether a person rather than an editor started the server,
// the one question about its console that differs per system
// (console-posix.cpp, console-win32.cpp).
#pragma once

// Whether standard input is a terminal (a console on Windows): an editor
// gives the server a pipe.
bool input_is_console();

// Where the server's manual is, as this system's packages ship it.
const char* server_manual();

// Writes text to standard error at once, not a character at a time as
// mingw's stdio does, which a console shows as it comes.
void write_error(const char* text);
