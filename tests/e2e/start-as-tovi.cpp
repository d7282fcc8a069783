// start-as-tovi: starts the tovi.exe that sits beside it, with the command
// line it was given but "tovi" as the first word, and hands back its status.
//
// Wine gives a program it starts the full Windows path of its executable as
// the first word of the command line (Z:\...\tovi.exe), and tovi shows that
// word in its usage text. The end-to-end cases expect "tovi" there, as typed
// at a prompt, so under Wine the harness runs this program in tovi's place.
// The arguments go on exactly as Wine quoted them, and the child shares the
// standard handles.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

int main() {
  // Our own first word ends at its closing quote when it starts with one,
  // else at the first blank: the runtime's rule for argv[0].
  const char* rest = GetCommandLineA();
  if (*rest == '"') {
    const char* close = strchr(rest + 1, '"');
    rest = close ? close + 1 : rest + strlen(rest);
  } else {
    while (*rest && *rest != ' ' && *rest != '\t') rest++;
  }
  std::string command_line = std::string("tovi") + rest;

  char own_path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, own_path, sizeof own_path);
  std::string tovi(own_path, length);
  tovi.erase(tovi.find_last_of("\\/") + 1);
  tovi += "tovi.exe";

  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);

  PROCESS_INFORMATION process;
  if (!CreateProcessA(tovi.c_str(), &command_line[0], nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &startup, &process)) {
    fprintf(stderr, "start-as-tovi: cannot start %s (error %lu)\n",
            tovi.c_str(), GetLastError());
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
