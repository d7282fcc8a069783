/* spawn_floor: the least a task runner can do per command: start
 * /bin/sh -c true with posix_spawn and wait for it, N times (default 60).
 * No PATH search, no output. */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv) {
  int count = argc > 1 ? atoi(argv[1]) : 60;
  char *args[] = {"/bin/sh", "-c", "true", NULL};
  for (int i = 0; i < count; i++) {
    pid_t child;
    int status;
    if (posix_spawn(&child, "/bin/sh", NULL, NULL, args, environ) != 0 ||
        waitpid(child, &status, 0) < 0 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      fputs("spawn_floor: /bin/sh -c true failed\n", stderr);
      return 1;
    }
  }
  return 0;
}
