// files-win32.cpp: the server's reads of task files on Windows. A path is
// UTF-8 until the system call, which takes it as UTF-16.
#include <windows.h>

#include <string>

#include "files.h"

namespace {

// The first call only measures and the second fills. The size is passed explicitly, so no
// terminator is counted; c_str() supplies the one the system calls need. An empty path gives
// length 0 and an empty result.
std::wstring wide(const std::string& path) {
  const int length = MultiByteToWideChar(
      CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(length), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()),
                        &out[0], length);
  }
  return out;
}

std::string system_message(DWORD error) {
  char* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in text, hence the cast;
  // LocalFree must release it, after the copy is made.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message =
      length ? std::string(text, length) : "error " + std::to_string(error);
  if (text) LocalFree(text);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied".
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' ||
          message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

std::string narrow(const wchar_t* text) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // A length of -1 makes the count include the terminator: "ab" gives 3, an empty name 1 and a
  // failure 0.
  if (length <= 1) return "";
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], length, nullptr, nullptr);
  out.pop_back();  // the terminator
  return out;
}

}  // namespace

bool read_regular_file(const std::string& path, uint64_t max, std::string* text,
                       std::string* reason) {
  // A device name (CON, a pipe) is no disk file: it is refused unread.
  HANDLE file =
      CreateFileW(wide(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // BACKUP_SEMANTICS lets a folder be opened too, so that it gets its own reason below rather than
  // a failed open.
  if (file == INVALID_HANDLE_VALUE) {
    *reason = system_message(GetLastError());
    return false;
  }
  bool read_well = false;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    *reason =
        "it is a device or a pipe, not a regular file: an editor reads "
        "only regular files";
  } else if (!GetFileInformationByHandle(file, &info)) {
    *reason = system_message(GetLastError());
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    *reason =
        "it is a folder, not a regular file: an editor reads only "
        "regular files";
  } else if ((static_cast<uint64_t>(info.nFileSizeHigh) << 32 |
              info.nFileSizeLow) > max) {
    *reason = "it is larger than " + std::to_string(max >> 20) + " MB";
  } else {
    text->clear();
    char buffer[64 * 1024];
    read_well = true;
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
        *reason = system_message(GetLastError());
        read_well = false;
        break;
      }
      if (got == 0) break;
      text->append(buffer, got);
      // Checked again while reading, since the sharing flags let another process grow the file
      // after its size was taken. On this path *text keeps what was read, up to one buffer more
      // than max.
      if (text->size() > max) {
        *reason = "it is larger than " + std::to_string(max >> 20) + " MB";
        read_well = false;
        break;
      }
    }
  }
  // Each branch after a successful open ends here, with its error code already turned into text
  // before CloseHandle could change it.
  CloseHandle(file);
  return read_well;
}

bool is_folder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wide(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled out
  // first.
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool list_folder(const std::string& path, std::vector<FolderEntry>* entries) {
  std::string pattern = path;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') {
    pattern += '\\';
  }
  pattern += '*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide(pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  // Cleared only once the search has opened, so a false return leaves *entries as it was.
  // FindFirstFileW has already filled in the first entry, hence the do loop.
  entries->clear();
  do {
    const std::string name = narrow(found.cFileName);
    if (name.empty() || name == "." || name == "..") continue;
    entries->push_back(
        {name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
         (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}
