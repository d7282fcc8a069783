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

// No Windows file name can hold a '?'.
bool is_native_help_flag(const char* arg) { return strcmp(arg, "/?") == 0; }

void exit_process(int status) { ExitProcess(static_cast<UINT>(status)); }
