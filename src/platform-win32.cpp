// platform-win32.cpp: the command interpreter is cmd /C.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "report.h"
#include "text.h"

// The first errno of a failed write or flush of standard output.
static int gOutputError;

void start_platform() {}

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
  if (!CreateProcessA(nullptr, command_line, nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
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

void write_output(const char* format, va_list args) {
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

void exit_process(int status) { ExitProcess(static_cast<UINT>(status)); }
