// start-as-tovi: starts the tovi.exe that sits beside it, with the command
// line it was given but "tovi" as the first word, and hands back its status.
//
// Wine gives a program it starts the full Windows path of its executable as
// the first word of the command line (Z:\...\tovi.exe), and tovi shows that
// word in its usage text. The end-to-end cases expect "tovi" there, as typed
// at a prompt, so under Wine the harness runs this program in tovi's place.
// The arguments go on exactly as Wine quoted them, and the child shares the
// standard handles. Everything stays in UTF-16: this program has the
// system's ANSI code page, which has no room for most of the characters that
// tovi.exe, whose code page is UTF-8, must be given.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

int main() {
  // Our own first word ends at its closing quote when it starts with one,
  // else at the first blank: the runtime's rule for argv[0].
  const wchar_t* rest = GetCommandLineW();
  if (*rest == L'"') {
    const wchar_t* close = wcschr(rest + 1, L'"');
    rest = close ? close + 1 : rest + wcslen(rest);
  } else {
    while (*rest && *rest != L' ' && *rest != L'\t') rest++;
  }
  std::wstring command_line = std::wstring(L"tovi") + rest;

  wchar_t own_path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, own_path, MAX_PATH);
  std::wstring tovi(own_path, length);
  tovi.erase(tovi.find_last_of(L"\\/") + 1);
  tovi += L"tovi.exe";

  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);

  PROCESS_INFORMATION process;
  if (!CreateProcessW(tovi.c_str(), &command_line[0], nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &startup, &process)) {
    fprintf(stderr, "start-as-tovi: cannot start tovi.exe (error %lu)\n",
            GetLastError());
    return 127;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  // All 32 bits: -1 and 256 must stay what tovi made them.
  ExitProcess(status);
}
