// console-win32.cpp: the server's console on Windows.
#include <io.h>
#include <windows.h>

#include <cstring>

#include "console.h"

// Not _isatty, which is true for the null device as well: an editor may
// start the server with that as its standard error, and a launcher with it
// as its input.
bool input_is_console() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

const char* server_manual() { return "tovi-lsp.html, beside tovi-lsp.exe"; }

// Through the runtime's descriptor, in text mode: each LF goes out as CR LF.
void write_error(const char* text) {
  _write(2, text, static_cast<unsigned>(std::strlen(text)));
}
