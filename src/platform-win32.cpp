// platform-win32.cpp: the command interpreter is cmd /C, started by its full
// path; on a console, output is written as UTF-16 with WriteConsoleW. Paths
// and command lines are UTF-8 up to the system call, which is given them in
// UTF-16 (the W functions): the ANSI code page is UTF-8 only where the
// manifest's activeCodePage is honoured.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform.h"

// The first errno of a failed write or flush of standard output.
static int gOutputError;

// Standard output is a console. tovi's text is UTF-8 (its code page, from
// its manifest), and a console shows bytes in its own code page, so the text
// goes to it as UTF-16; into a file or a pipe the bytes pass unchanged.
static bool gConsole;

// Chars a WriteConsoleW call is given at most: older consoles refuse a call
// larger than their shared buffer (about 64 KiB).
constexpr DWORD CONSOLE_CHUNK = 8192;

static void write_console_chars(const wchar_t* text, size_t length) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  while (length > 0) {
    DWORD part = length > CONSOLE_CHUNK ? CONSOLE_CHUNK : length;
    // A surrogate pair stays in one call.
    if (part < length && IS_HIGH_SURROGATE(text[part - 1])) part--;
    DWORD written = 0;
    if (!WriteConsoleW(output, text, part, &written, nullptr) || !written) {
      if (!gOutputError) gOutputError = EIO;
      return;
    }
    text += written;
    length -= written;
  }
}

// Bytes that are not UTF-8 become U+FFFD; each LF becomes CR LF, as the
// runtime writes it into a file or a pipe.
static void write_console_utf8(const char* text, int length) {
  if (length <= 0) return;
  int chars = MultiByteToWideChar(CP_UTF8, 0, text, length, nullptr, 0);
  // Room for the converted text and a CR for each LF.
  wchar_t* wide =
      chars > 0 ? static_cast<wchar_t*>(malloc(2 * sizeof(wchar_t) * chars))
                : nullptr;
  if (!wide) {
    if (!gOutputError) gOutputError = ENOMEM;
    return;
  }
  wchar_t* converted = wide + chars;
  MultiByteToWideChar(CP_UTF8, 0, text, length, converted, chars);
  size_t at = 0;
  for (int i = 0; i < chars; i++) {
    if (converted[i] == L'\n') wide[at++] = L'\r';
    wide[at++] = converted[i];
  }
  write_console_chars(wide, at);
  free(wide);
}

// text in code_page as UTF-16, NUL-terminated, in memory from malloc (the
// caller frees it); null when text is not in code_page (with
// MB_ERR_INVALID_CHARS in flags) or out of memory.
static wchar_t* to_wide(const char* text, UINT code_page, DWORD flags) {
  int chars = MultiByteToWideChar(code_page, flags, text, -1, nullptr, 0);
  wchar_t* wide = chars > 0
                      ? static_cast<wchar_t*>(malloc(sizeof(wchar_t) * chars))
                      : nullptr;
  if (wide && !MultiByteToWideChar(code_page, flags, text, -1, wide, chars)) {
    free(wide);
    wide = nullptr;
  }
  return wide;
}

void start_platform() {
  DWORD mode;
  gConsole = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// Every command line starts the interpreter by its full path: given no
// program name, CreateProcess takes the first word of the command line and
// looks in tovi.exe's folder and the working folder before the system's,
// where a task's own files would be found first. %ComSpec% when it is an
// absolute path, else cmd.exe in the system directory.
static bool is_absolute_path(const wchar_t* path) {
  bool drive = (path[0] | 0x20) >= L'a' && (path[0] | 0x20) <= L'z' &&
               path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  bool unc = (path[0] == L'\\' || path[0] == L'/') &&
             (path[1] == L'\\' || path[1] == L'/');
  return drive || unc;
}

// A path of MAX_PATH characters. A longer %ComSpec% is passed over, like one
// that is not absolute.
static wchar_t gInterpreter[MAX_PATH];

static const wchar_t* interpreter() {
  if (gInterpreter[0]) return gInterpreter;
  DWORD length = GetEnvironmentVariableW(L"ComSpec", gInterpreter, MAX_PATH);
  if (length > 0 && length < MAX_PATH && is_absolute_path(gInterpreter)) {
    return gInterpreter;
  }
  gInterpreter[0] = L'\0';
  UINT system = GetSystemDirectoryW(gInterpreter, MAX_PATH);
  // Without it the name stays empty and the start fails.
  if (system == 0 || system + sizeof "\\cmd.exe" > MAX_PATH) {
    gInterpreter[0] = L'\0';
    return gInterpreter;
  }
  wcscpy(gInterpreter + system, L"\\cmd.exe");
  return gInterpreter;
}

// Ctrl-C and Ctrl-Break go to every process of the console: while a command
// runs they are the command's to act on, and tovi goes on by its status.
// A handler rather than SetConsoleCtrlHandler(nullptr, TRUE), which the
// command would inherit.
static BOOL WINAPI ignore_interrupt(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

CommandEnd run_command(const char* text) {
  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);

  CommandEnd end = {CommandEnd::kNotStarted, 0, 0, 0};
  // Room for the whole text, so the command that runs is always the one
  // that was echoed.
  static const char kPrefix[] = "cmd /C ";
  size_t size = sizeof kPrefix + strlen(text);
  char* line = static_cast<char*>(malloc(size));
  if (!line) return end;
  snprintf(line, size, "%s%s", kPrefix, text);
  // Bytes that are not UTF-8 become U+FFFD, as on a console.
  wchar_t* command_line = to_wide(line, CP_UTF8, 0);
  free(line);
  if (!command_line) return end;

  PROCESS_INFORMATION process;
  SetConsoleCtrlHandler(ignore_interrupt, TRUE);
  BOOL started = CreateProcessW(interpreter(), command_line, nullptr, nullptr,
                                TRUE, 0, nullptr, nullptr, &startup, &process);
  free(command_line);
  if (started) {
    // A wait or a status query that failed says nothing of how the command
    // went: it is not taken for success.
    DWORD status = 0;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &status)) {
      end.how = CommandEnd::kUnknown;
    } else {
      end.how = CommandEnd::kExited;
      end.status = static_cast<int>(status);
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  SetConsoleCtrlHandler(ignore_interrupt, FALSE);
  return end;
}

// msvcrt's printf and fflush can answer success for a write that failed
// (printf counts the text as written, and fflush finds nothing left to
// write); the stream's error flag and errno tell the truth.
static void note_output_error() {
  if (!gOutputError && ferror(stdout)) gOutputError = errno ? errno : EIO;
}

// A UTF-8 sequence that the bytes written so far began and did not finish:
// it waits for the next write to finish it, so that no character is cut in
// two between two conversions (output comes here in buffers of a fixed
// size, which end wherever they end). A flush writes it out as it is.
static char gHeld[4];
static size_t gHeldLength;
static size_t gHeldSize;  // the length the sequence's first byte announces

static bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The length of the sequence that byte starts, 1 for a byte that starts
// none (ASCII, a stray continuation, a byte that is no UTF-8).
static size_t sequence_size(char byte) {
  unsigned char lead = static_cast<unsigned char>(byte);
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// How many bytes at the end of text start a sequence that text does not
// finish.
static size_t unfinished_tail(const char* text, size_t length) {
  for (size_t back = 1; back <= 3 && back <= length; back++) {
    char byte = text[length - back];
    if (is_continuation(byte)) continue;
    return sequence_size(byte) > back ? back : 0;
  }
  return 0;
}

static void write_held() {
  write_console_utf8(gHeld, static_cast<int>(gHeldLength));
  gHeldLength = 0;
}

void write_output(const char* bytes, size_t length) {
  if (gConsole) {
    // The bytes that finish the sequence held back go out with it; a byte
    // that cannot continue it leaves it unfinished, to show as U+FFFD.
    // (gHeldSize is at most sizeof gHeld; g++ cannot tell, and warns.)
    while (gHeldLength > 0 && gHeldLength < gHeldSize &&
           gHeldLength < sizeof gHeld && length > 0 &&
           is_continuation(*bytes)) {
      gHeld[gHeldLength++] = *bytes++;
      length--;
    }
    if (gHeldLength > 0) {
      if (gHeldLength < gHeldSize && length == 0) return;  // still unfinished
      write_held();
    }
    size_t tail = unfinished_tail(bytes, length);
    length -= tail;
    // In slices an int can count, each ending on a whole character.
    while (length > 0) {
      size_t part = length > (1u << 30) ? (1u << 30) : length;
      if (part < length) part -= unfinished_tail(bytes, part);
      write_console_utf8(bytes, static_cast<int>(part));
      bytes += part;
      length -= part;
    }
    memcpy(gHeld, bytes, tail);
    gHeldLength = tail;
    gHeldSize = tail > 0 ? sequence_size(gHeld[0]) : 0;
    return;
  }
  // Through the runtime, in text mode: each LF goes out as CR LF, as
  // Windows programs write text into files and pipes.
  fwrite(bytes, 1, length, stdout);
  note_output_error();
}

void flush_output() {
  if (gConsole) {
    // Whatever comes next (a command's output, the end) cannot finish it.
    if (gHeldLength > 0) write_held();
    return;
  }
  fflush(stdout);
  note_output_error();
}

int output_error() { return gOutputError; }

int open_file(const char* path, uint64_t* size) {
  // A path that is not UTF-8 came from the command line of a system that
  // ignores the manifest, in its ANSI code page.
  wchar_t* wide = to_wide(path, CP_UTF8, MB_ERR_INVALID_CHARS);
  if (!wide && GetLastError() == ERROR_NO_UNICODE_TRANSLATION) {
    wide = to_wide(path, CP_ACP, 0);
  }
  if (!wide) {
    errno = ENOMEM;
    return -1;
  }
  // Windows itself refuses to open a directory.
  int file = _wopen(wide, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  int error = errno;
  free(wide);
  if (file < 0) {
    errno = error;
    return -1;
  }
  struct _stat64 info;
  *size = 0;
  if (_fstat64(file, &info) == 0 && (info.st_mode & _S_IFREG)) {
    *size = static_cast<uint64_t>(info.st_size);
  }
  return file;
}

bool is_regular_file(const char* path) {
  wchar_t* wide = to_wide(path, CP_UTF8, MB_ERR_INVALID_CHARS);
  if (!wide) return false;
  DWORD attributes = GetFileAttributesW(wide);
  free(wide);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

bool working_folder(char* to, size_t size) {
  wchar_t folder[32768];
  DWORD length = GetCurrentDirectoryW(32768, folder);
  if (length == 0 || length >= 32768) return false;
  int used =
      WideCharToMultiByte(CP_UTF8, 0, folder, static_cast<int>(length), to,
                          static_cast<int>(size) - 1, nullptr, nullptr);
  if (used <= 0) return false;
  to[used] = '\0';
  return true;
}

long read_file(int file, char* to, size_t size) {
  // _read counts in an unsigned int.
  unsigned part = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
  return _read(file, to, part);
}

void close_file(int file) { _close(file); }

// The ANSI code page of a locale, or 0.
static UINT locale_ansi_code_page(LPCWSTR locale) {
  DWORD number = 0;
  if (!GetLocaleInfoEx(
          locale, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
          reinterpret_cast<LPWSTR>(&number), sizeof number / sizeof(WCHAR))) {
    return 0;
  }
  return static_cast<UINT>(number);
}

// The system's ANSI code page, where a task file saved by an older editor
// is: the one a program gets without tovi.exe's UTF-8 manifest, which
// GetACP() no longer tells. 0 when it is UTF-8 itself, or unknown.
static UINT ansi_code_page() {
  static bool known;
  static UINT code_page;
  if (!known) {
    UINT number = locale_ansi_code_page(LOCALE_NAME_SYSTEM_DEFAULT);
    // Wine knows the system default locale only by its name.
    WCHAR name[LOCALE_NAME_MAX_LENGTH];
    if (number == 0 && GetSystemDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH))
      number = locale_ansi_code_page(name);
    code_page = number == CP_UTF8 ? 0 : number;
    known = true;
  }
  return code_page;
}

bool converts_ansi_files() { return ansi_code_page() != 0; }

size_t ansi_to_utf8(const char* text, size_t length, char* out, size_t* used) {
  UINT code_page = ansi_code_page();
  // Whole characters only: a lead byte of a two-byte code page (932, 936,
  // 949, 950) that ends the text waits for its second byte.
  size_t whole = 0;
  while (whole < length) {
    size_t size =
        IsDBCSLeadByteEx(code_page, static_cast<BYTE>(text[whole])) ? 2 : 1;
    if (whole + size > length) break;
    whole += size;
  }
  *used = whole;
  // Through UTF-16 in slices that end on a whole character.
  WCHAR wide[4096];
  size_t made = 0;
  for (size_t from = 0; from < whole;) {
    size_t to = from;
    while (to < whole && to - from < sizeof wide / sizeof *wide - 1) {
      to += IsDBCSLeadByteEx(code_page, static_cast<BYTE>(text[to])) ? 2 : 1;
    }
    int units = MultiByteToWideChar(
        code_page, 0, text + from, static_cast<int>(to - from), wide,
        static_cast<int>(sizeof wide / sizeof *wide));
    made += static_cast<size_t>(WideCharToMultiByte(
        CP_UTF8, 0, wide, units, out + made, static_cast<int>(3 * (to - from)),
        nullptr, nullptr));
    from = to;
  }
  return made;
}

// No Windows file name can hold a '?'.
bool is_native_help_flag(const char* arg) { return strcmp(arg, "/?") == 0; }

// The manual as the Windows packages ship it, beside tovi.exe.
const char* manual_reference() { return "tovi.html beside tovi.exe"; }

// cmd /C, given a line that starts with a quote and holds more than two,
// takes the first and the last quote away.
bool interpreter_strips_outer_quotes() { return true; }

bool reads_as_success(int status) { return status == 0; }

int status_as_seen(int status) { return status; }

bool interpreter_is_sh() { return false; }

// Whether tovi.exe was started by Explorer (a double-click, a file dropped
// on it, a shortcut): its parent process runs explorer.exe.
static bool started_by_explorer() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  DWORD parent = 0;
  bool explorer = false;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  for (BOOL more = parent && Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == parent) {
      explorer = _wcsicmp(entry.szExeFile, L"explorer.exe") == 0;
      break;
    }
  }
  CloseHandle(snapshot);
  return explorer;
}

// Explorer made a console for tovi.exe, which closes as soon as tovi ends:
// what it printed would vanish unread. Only then does tovi wait for a key.
// A program started alone in a console by anything else (a VS Code task, the
// Task Scheduler, a launcher, a pseudo-console) has no one to press it, and
// from a command prompt or a script the console has their processes too.
static bool alone_in_explorers_console() {
  DWORD mode, processes[2];
  return gConsole && GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
         GetConsoleProcessList(processes, 2) == 1 && started_by_explorer();
}

// Whoever double-clicked tovi.exe may never have used a console: what it
// is, how it runs, and where the guide is, in tovi.exe's own folder; in one
// write, so that the lines reach the console whole.
static void say_how_to_run() {
  static const wchar_t kWhat[] =
      L"tovi is a command-line program. In a Command Prompt: tovi FILE TASK\r\n"
      L"The guide is README.txt, in ";
  constexpr size_t kWhatLength = sizeof kWhat / sizeof kWhat[0] - 1;
  wchar_t text[kWhatLength + MAX_PATH + 3];
  wmemcpy(text, kWhat, kWhatLength);
  wchar_t* path = text + kWhatLength;
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  wchar_t* name =
      length > 0 && length < MAX_PATH ? wcsrchr(path, L'\\') : nullptr;
  if (!name) {
    static const wchar_t kBeside[] = L"the folder of tovi.exe";
    name = path + (sizeof kBeside / sizeof kBeside[0] - 1);
    wmemcpy(path, kBeside, static_cast<size_t>(name - path));
  }
  wmemcpy(name, L".\r\n", 3);
  write_console_chars(text, static_cast<size_t>(name + 3 - text));
}

void exit_process(int status) {
  if (alone_in_explorers_console()) {
    say_how_to_run();
    static const char kPrompt[] = "Press any key to close this window.\n";
    write_console_utf8(kPrompt, sizeof kPrompt - 1);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    FlushConsoleInputBuffer(input);
    INPUT_RECORD record;
    DWORD got = 0;
    while (ReadConsoleInputW(input, &record, 1, &got) && got == 1) {
      if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
        break;
      }
    }
  }
  ExitProcess(static_cast<UINT>(status));
}

// Windows has no signals to end by; run_command never asks for this.
void exit_by_signal(int signal) { exit_process(128 + signal); }
