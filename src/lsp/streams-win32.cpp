// streams-win32.cpp: the server's standard streams on Windows, read and written
// through their handles, which translate nothing (the C runtime's text
// mode would turn each LF into CR LF).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "streams.h"

static HANDLE gInput = INVALID_HANDLE_VALUE;
static HANDLE gOutput = INVALID_HANDLE_VALUE;

PathStyle host_path_style() { return PathStyle::kWindows; }

static HANDLE duplicate(HANDLE handle) {
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy,
                       0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return INVALID_HANDLE_VALUE;
  }
  return copy;
}

void take_standard_streams() {
  gInput = GetStdHandle(STD_INPUT_HANDLE);
  gOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE input = duplicate(gInput);
  HANDLE output = duplicate(gOutput);
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE null = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE ||
      null == INVALID_HANDLE_VALUE) {
    return;  // the streams as they are
  }
  gInput = input;
  gOutput = output;
  // The handles that GetStdHandle gives, and the C runtime's descriptors 0
  // and 1, which hold handles of their own (_dup2 closes those, not the
  // copies above).
  SetStdHandle(STD_INPUT_HANDLE, null);
  SetStdHandle(STD_OUTPUT_HANDLE, error);
  const int null_fd = _wopen(L"NUL", _O_RDONLY | _O_BINARY);
  if (null_fd >= 0) {
    _dup2(null_fd, 0);
    _close(null_fd);
  }
  _dup2(2, 1);
}

size_t read_input(char* buffer, size_t capacity) {
  DWORD got = 0;
  const DWORD want = capacity > 0x40000000 ? 0x40000000 : capacity;
  // A pipe whose writer has closed it fails with ERROR_BROKEN_PIPE: the end
  // of the input, as is every other failure.
  if (!ReadFile(gInput, buffer, want, &got, nullptr)) return 0;
  return got;
}

bool input_waiting(int milliseconds) {
  // Editors start the server with pipes; on anything else, say nothing
  // waits, and each message is answered as it comes.
  for (int waited = 0;; waited++) {
    DWORD available = 0;
    if (!PeekNamedPipe(gInput, nullptr, 0, nullptr, &available, nullptr)) {
      return false;
    }
    if (available > 0) return true;
    if (waited >= milliseconds) return false;
    Sleep(1);
  }
}

static bool write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD part = bytes.size() > 0x40000000
                           ? 0x40000000
                           : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), part, &written, nullptr) ||
        written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

bool write_output(std::string_view bytes) { return write_all(gOutput, bytes); }

void write_log(std::string_view line) {
  std::string text = "tovi-lsp: ";
  text += line;
  text += "\r\n";
  write_all(GetStdHandle(STD_ERROR_HANDLE), text);
}
