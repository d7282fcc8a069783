// replace-win32.cpp: a file replaced by ReplaceFileW, on Windows, which
// keeps the old file's attributes and access rights on the new one.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "replace.h"

// Carries a file's new text from a uniquely named neighbour into the file's place through Win32
// calls on wide paths. start_replacement resolves the path, checks that the target can be written
// and hands back a Replacement that owns three strings and an open handle. write_replacement
// appends to that handle as often as needed, and then exactly one of finish_replacement or
// abandon_replacement closes it and frees everything. Failures come back as a reason text that the
// caller must not free, since it is either a constant or the buffer in last_error_reason.
struct Replacement {
  wchar_t* target;  // the file itself, every link followed
  wchar_t* wide_path;
  char* path;  // the new file beside it, in UTF-8
  HANDLE file;
};

static const char kNotRegular[] = "not a regular file";
static const char kNoMemory[] = "not enough memory";

// The system's words for its last error, kept until the next one.
static const char* last_error_reason() {
  static char reason[256];
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      GetLastError(), 0, reason, sizeof reason, nullptr);
  // System messages end in a full stop and a line break: "Access is denied." with CR LF is cut to
  // "Access is denied", so that it fits inside a longer message.
  while (length > 0 &&
         (reason[length - 1] == '\n' || reason[length - 1] == '\r' ||
          reason[length - 1] == '.')) {
    length--;
  }
  reason[length] = '\0';
  return length ? reason : "the system refused";
}

// A path from the command line: UTF-8, or where a system ignores the
// manifest, its ANSI code page.
static wchar_t* to_wide(const char* path) {
  UINT code_page = CP_UTF8;
  // The strict flag makes bytes that are not UTF-8 return 0, which is what selects the ANSI code
  // page below. The length of -1 counts the closing NUL too: "a.txt" gives 6.
  int chars = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, path, -1,
                                  nullptr, 0);
  if (chars == 0) {
    code_page = CP_ACP;
    chars = MultiByteToWideChar(code_page, 0, path, -1, nullptr, 0);
  }
  if (chars == 0) return nullptr;
  wchar_t* wide = static_cast<wchar_t*>(malloc(chars * sizeof(wchar_t)));
  if (wide) MultiByteToWideChar(code_page, 0, path, -1, wide, chars);
  return wide;
}

// Measures first, then converts into memory the caller frees; nullptr when either the conversion
// or the allocation fails.
static char* to_utf8(const wchar_t* wide) {
  int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  char* text = bytes ? static_cast<char*>(malloc(bytes)) : nullptr;
  if (text)
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, bytes, nullptr, nullptr);
  return text;
}

const char* irregular_file(const char* path) {
  wchar_t* wide = to_wide(path);
  if (!wide) return nullptr;
  DWORD attributes = GetFileAttributesW(wide);
  free(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) return nullptr;
  return attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)
             ? kNotRegular
             : nullptr;
}

void binary_standard_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

// The file that path names once every link is followed.
static wchar_t* final_path(const wchar_t* path) {
  // Asking for no access rights is enough to query the name, and sharing everything keeps this
  // from clashing with programs that have the file open.
  HANDLE file = CreateFileW(
      path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  DWORD chars = GetFinalPathNameByHandleW(file, nullptr, 0, 0);
  wchar_t* target =
      chars ? static_cast<wchar_t*>(malloc((chars + 1) * sizeof(wchar_t)))
            : nullptr;
  if (target && GetFinalPathNameByHandleW(file, target, chars + 1, 0) == 0) {
    free(target);
    target = nullptr;
  }
  CloseHandle(file);
  return target;
}

Replacement* start_replacement(const char* path, const char** reason) {
  wchar_t* wide = to_wide(path);
  if (!wide) {
    *reason = kNoMemory;
    return nullptr;
  }
  wchar_t* target = final_path(wide);
  free(wide);
  if (!target) {
    *reason = last_error_reason();
    return nullptr;
  }
  DWORD attributes = GetFileAttributesW(target);
  // Each check below leaves its reason here, so that a single exit frees target before any new
  // file exists.
  const char* refusal = nullptr;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    refusal = last_error_reason();
  } else if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
    refusal = kNotRegular;
  } else if (attributes & FILE_ATTRIBUTE_READONLY) {
    refusal = "the file is read-only";
  } else {
    // Attributes do not show access rights or another program's lock. Opening for writing does,
    // and OPEN_EXISTING leaves the contents alone.
    HANDLE probe =
        CreateFileW(target, GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) refusal = last_error_reason();
    if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
  }
  if (refusal) {
    *reason = refusal;
    free(target);
    return nullptr;
  }

  static const wchar_t kSuffix[] = L".tovi-fmt-";
  size_t length = wcslen(target);
  // The suffix array counts 11 with its NUL. The 24 more hold a process id of up to 10 digits, a
  // dash and an attempt of up to 2 digits.
  size_t room = length + sizeof kSuffix / sizeof kSuffix[0] + 24;
  wchar_t* temp = static_cast<wchar_t*>(malloc(room * sizeof(wchar_t)));
  Replacement* replacement =
      static_cast<Replacement*>(malloc(sizeof(Replacement)));
  HANDLE file = INVALID_HANDLE_VALUE;
  // For notes.txt and process 1234 the names tried are notes.txt.tovi-fmt-1234-0, then -1, up to
  // -99. A failed allocation skips the loop.
  for (unsigned attempt = 0; temp && replacement && attempt < 100; attempt++) {
    swprintf(temp, room, L"%ls%ls%lu-%u", target, kSuffix,
             GetCurrentProcessId(), attempt);
    // Shared for reading: the new text is loaded back before it replaces
    // the old one.
    file = CreateFileW(temp, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a name already taken is worth another attempt; CREATE_NEW never opens a file that is
    // already there.
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
      break;
    }
  }
  char* utf8 = temp && file != INVALID_HANDLE_VALUE ? to_utf8(temp) : nullptr;
  // One test covers every failure above, because utf8 is set only once both the memory and the
  // file were obtained.
  if (!utf8) {
    *reason = temp && replacement ? last_error_reason() : kNoMemory;
    if (file != INVALID_HANDLE_VALUE) {
      // The handle does not share deletion, so it has to be closed before the file can be deleted.
      CloseHandle(file);
      DeleteFileW(temp);
    }
    free(temp);
    free(replacement);
    free(target);
    return nullptr;
  }
  *replacement = {target, temp, utf8, file};
  // From here the replacement owns target, temp, utf8 and the handle.
  return replacement;
}

const char* replacement_path(const Replacement* replacement) {
  return replacement->path;
}

// A failure frees nothing: the caller still has to abandon the replacement.
bool write_replacement(Replacement* replacement, const char* bytes,
                       size_t length, const char** reason) {
  while (length > 0) {
    // WriteFile takes a 32-bit count, so a longer text goes out in parts: 2.5 GiB as 1, 1 and 0.5
    // GiB.
    DWORD chunk = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
    DWORD wrote = 0;
    if (!WriteFile(replacement->file, bytes, chunk, &wrote, nullptr)) {
      *reason = last_error_reason();
      return false;
    }
    bytes += wrote;
    length -= wrote;
  }
  return true;
}

// Releases memory only. The handle must be closed and the new file moved or deleted beforehand, as
// wide_path is gone afterwards.
static void free_replacement(Replacement* replacement) {
  free(replacement->target);
  free(replacement->wide_path);
  free(replacement->path);
  free(replacement);
}

// The replacement is freed on success and on failure alike, so it must not be passed to
// abandon_replacement afterwards.
bool finish_replacement(Replacement* replacement, const char** reason) {
  // The open handle would block the moves below, as it does not share deletion.
  CloseHandle(replacement->file);
  replacement->file = INVALID_HANDLE_VALUE;
  // ReplaceFileW moves the old file's attributes and access rights to the
  // new one; where it cannot (a file system without them), a plain move.
  if (!ReplaceFileW(replacement->target, replacement->wide_path, nullptr,
                    REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) &&
      !MoveFileExW(replacement->wide_path, replacement->target,
                   MOVEFILE_REPLACE_EXISTING)) {
    *reason = last_error_reason();
    // Comes after the reason is taken, because this call may change the last error.
    DeleteFileW(replacement->wide_path);
    free_replacement(replacement);
    return false;
  }
  free_replacement(replacement);
  return true;
}

void abandon_replacement(Replacement* replacement) {
  if (!replacement) return;
  if (replacement->file != INVALID_HANDLE_VALUE) {
    CloseHandle(replacement->file);
  }
  DeleteFileW(replacement->wide_path);
  free_replacement(replacement);
}
