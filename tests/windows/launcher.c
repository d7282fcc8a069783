/* launcher: starts the program its command line names, with the rest of
 * that command line, alone in the launcher's console, as Explorer starts a
 * console program in a console of its own: the launcher leaves the console
 * before the program runs. It waits for the program and exits with its
 * status. console_test.sh builds it twice: as explorer.exe, the parent that
 * tovi.exe waits for a key under, and as launcher.exe, any other.
 *
 *   launcher PROGRAM [ARGUMENTS...] */
#include <windows.h>

int main(void) {
  /* The program's command line is ours without our own first word, which
   * ends at its closing quote when it starts with one, else at a blank. */
  wchar_t *rest = GetCommandLineW();
  if (*rest == L'"') {
    rest++;
    while (*rest && *rest != L'"') rest++;
    if (*rest) rest++;
  } else {
    while (*rest && *rest != L' ' && *rest != L'\t') rest++;
  }
  while (*rest == L' ' || *rest == L'\t') rest++;

  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  /* Suspended until the launcher has left the console, so that the program
   * finds itself alone there from its start. */
  if (!CreateProcessW(NULL, rest, NULL, NULL, FALSE, CREATE_SUSPENDED, NULL,
                      NULL, &startup, &process)) {
    return 127;
  }
  FreeConsole();
  ResumeThread(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return (int)status;
}
