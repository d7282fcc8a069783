// console-posix.cpp: the server's console on POSIX systems.
#include <unistd.h>

#include "console.h"

bool input_is_console() { return isatty(STDIN_FILENO) == 1; }

const char* server_manual() { return "tovi-lsp(1)"; }
