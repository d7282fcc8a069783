// platform-win32.cpp: the command interpreter is cmd /C, started by its full
// path; on a console, output is written as UTF-16 with WriteConsoleW.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform.h"
#include "report.h"
#include "text.h"

// The first errno of a failed write or flush of standard output.
static int gOutputError;

// Standard output is a console. tovi's text is UTF-8 (its code page, from
// its manifest), and a console shows bytes in its own code page, so the text
// goes to it as UTF-16; into a file or a pipe the bytes pass unchanged.
static bool gConsole;

// tovi.exe is the only process of a console made for it, as when started from
// Explorer, and was given no arguments: the window closes as soon as tovi
// ends, and the usage it shows would vanish unread.
static bool gWaitForKey;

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
  std::unique_ptr<wchar_t[]> wide(
      chars > 0 ? new (std::nothrow) wchar_t[2 * chars] : nullptr);
  if (!wide) {
    if (!gOutputError) gOutputError = ENOMEM;
    return;
  }
  wchar_t* converted = wide.get() + chars;
  MultiByteToWideChar(CP_UTF8, 0, text, length, converted, chars);
  size_t at = 0;
  for (int i = 0; i < chars; i++) {
    if (converted[i] == L'\n') wide[at++] = L'\r';
    wide[at++] = converted[i];
  }
  write_console_chars(wide.get(), at);
}

void start_platform() {
  DWORD mode;
  gConsole = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  // From a command prompt or a script the console has the prompt's process
  // too, or tovi's handles are not the console's: nothing changes there.
  DWORD processes[2];
  gWaitForKey = __argc <= 1 && gConsole &&
                GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
                GetConsoleProcessList(processes, 2) == 1;
}

// Every command line starts the interpreter by its full path: given no
// program name, CreateProcess takes the first word of the command line and
// looks in tovi.exe's folder and the working folder before the system's,
// where a task's own files would be found first. %ComSpec% when it is an
// absolute path, else cmd.exe in the system directory.
static bool is_absolute_path(const char* path) {
  bool drive = (path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z' &&
               path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  bool unc = (path[0] == '\\' || path[0] == '/') &&
             (path[1] == '\\' || path[1] == '/');
  return drive || unc;
}

// A path of MAX_PATH characters, in UTF-8. A longer %ComSpec% is passed
// over, like one that is not absolute.
static char gInterpreter[3 * MAX_PATH];

static const char* interpreter() {
  if (gInterpreter[0]) return gInterpreter;
  DWORD length =
      GetEnvironmentVariableA("ComSpec", gInterpreter, sizeof gInterpreter);
  if (length > 0 && length < sizeof gInterpreter &&
      is_absolute_path(gInterpreter)) {
    return gInterpreter;
  }
  gInterpreter[0] = '\0';
  wchar_t path[MAX_PATH + sizeof "\\cmd.exe"];
  UINT system = GetSystemDirectoryW(path, MAX_PATH);
  // Without it the name stays empty and the start fails.
  if (system == 0 || system >= MAX_PATH) return gInterpreter;
  wcscpy(path + system, L"\\cmd.exe");
  if (!WideCharToMultiByte(CP_ACP, 0, path, -1, gInterpreter,
                           sizeof gInterpreter, nullptr, nullptr)) {
    gInterpreter[0] = '\0';
  }
  return gInterpreter;
}

// Ctrl-C and Ctrl-Break go to every process of the console: while a command
// runs they are the command's to act on, and tovi goes on by its status.
// A handler rather than SetConsoleCtrlHandler(nullptr, TRUE), which the
// command would inherit.
static BOOL WINAPI ignore_interrupt(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

int run_command(const char* text) {
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);

  // Room for the prefix and the longest command text, so the command that
  // runs is always the one that was echoed.
  char command_line[sizeof "cmd /C " - 1 + LINE_SIZE];
  snprintf(command_line, sizeof command_line, "cmd /C %s", text);

  PROCESS_INFORMATION process;
  SetConsoleCtrlHandler(ignore_interrupt, TRUE);
  if (!CreateProcessA(interpreter(), command_line, nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &startup, &process)) {
    run_err("run_command: CreateProcess() failed\n");
  }

  WaitForSingleObject(process.hProcess, INFINITE);
  SetConsoleCtrlHandler(ignore_interrupt, FALSE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return static_cast<int>(status);
}

// msvcrt's printf and fflush can answer success for a write that failed
// (printf counts the text as written, and fflush finds nothing left to
// write); the stream's error flag and errno tell the truth.
static void note_output_error() {
  if (!gOutputError && ferror(stdout)) gOutputError = errno ? errno : EIO;
}

// On a console each text is written at once, so nothing waits in a buffer
// when a command starts or the process ends.
static void write_console(const char* format, va_list args) {
  // Most texts fit on the stack; a long path in a message may not.
  char text[2048];
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(text, sizeof text, format, args);
  if (length >= static_cast<int>(sizeof text)) {
    std::unique_ptr<char[]> whole(new (std::nothrow) char[length + 1]);
    if (whole) {
      vsnprintf(whole.get(), length + 1, format, again);
      write_console_utf8(whole.get(), length);
    } else if (!gOutputError) {
      gOutputError = ENOMEM;
    }
  } else {
    write_console_utf8(text, length);
  }
  va_end(again);
}

void write_output(const char* format, va_list args) {
  if (gConsole) {
    write_console(format, args);
    return;
  }
  vprintf(format, args);
  note_output_error();
}

void flush_output() {
  fflush(stdout);
  note_output_error();
}

int output_error() { return gOutputError; }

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
  static UINT code_page = [] {
    UINT number = locale_ansi_code_page(LOCALE_NAME_SYSTEM_DEFAULT);
    // Wine knows the system default locale only by its name.
    WCHAR name[LOCALE_NAME_MAX_LENGTH];
    if (number == 0 && GetSystemDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH))
      number = locale_ansi_code_page(name);
    return number == CP_UTF8 ? 0 : number;
  }();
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

void exit_process(int status) {
  if (gWaitForKey) {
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
