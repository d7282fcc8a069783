// runner-win32.cpp: run_command through cmd /C.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "loader.h"
#include "runner.h"
#include "tovi.h"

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
  if (!CreateProcessA(nullptr, command_line, nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    run_err("run_command: CreateProcess() failed\n");
  }

  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return static_cast<int>(status);
}
