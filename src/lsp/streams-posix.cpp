// streams-posix.cpp: the server's standard streams on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "streams.h"

static int gInput = 0;
static int gOutput = 1;

PathStyle host_path_style() { return PathStyle::kPosix; }

void take_standard_streams() {
  // A client that has gone away makes a write fail, which ends the server;
  // SIGPIPE would end it with no word.
  signal(SIGPIPE, SIG_IGN);
  const int input = fcntl(0, F_DUPFD_CLOEXEC, 3);
  const int output = fcntl(1, F_DUPFD_CLOEXEC, 3);
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input < 0 || output < 0 || null < 0) return;  // the streams as they are
  gInput = input;
  gOutput = output;
#ifdef F_SETPIPE_SZ
  // A large file's diagnostics make a message of megabytes: through a
  // pipe of the default 64 KiB the server and the editor take turns a
  // hundred times for it. A larger pipe, where the system grants one,
  // takes it in a few writes.
  fcntl(output, F_SETPIPE_SZ, 1 << 20);
#endif
  dup2(null, 0);
  close(null);
  dup2(2, 1);
}

size_t read_input(char* buffer, size_t capacity) {
  for (;;) {
    const ssize_t got = read(gInput, buffer, capacity);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}

bool input_waiting(int milliseconds) {
  struct pollfd input = {gInput, POLLIN, 0};
  return poll(&input, 1, milliseconds) > 0;
}

static bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool write_output(std::string_view bytes) { return write_all(gOutput, bytes); }

void write_log(std::string_view line) {
  std::string text = "tovi-lsp: ";
  text += line;
  text += '\n';
  write_all(2, text);
}
