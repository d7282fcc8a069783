// console-posix.cpp: the server's console on POSIX systems.
#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "console.h"

// Terminal test, manual name and unbuffered error output, the last made straight on the descriptor
// with write.
bool input_is_console() { return isatty(STDIN_FILENO) == 1; }

const char* server_manual() { return "tovi-lsp(1)"; }

void write_error(const char* text) {
  size_t length = std::strlen(text);
  while (length > 0) {
    ssize_t written = write(STDERR_FILENO, text, length);
    // A signal before any byte went out means trying again; any other failure silently drops the
    // rest.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}
