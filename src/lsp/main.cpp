// main.cpp: tovi-lsp, the language server for task files. It speaks the
// Language Server Protocol on standard input and output; an editor starts
// it.
#include <cstdio>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "console.h"
#include "protocol.h"
#include "server.h"
#include "streams.h"

static const char kUsage[] =
    "usage: tovi-lsp [--stdio]\n"
    "The language server for tovi task files: an editor starts it, and it\n"
    "speaks the Language Server Protocol on standard input and output.\n";

// Started by hand, on a terminal or a console, the server would wait for
// the protocol's messages without a word. Said once, on standard error:
// standard output is the protocol's.
static const char kStartedByHand[] =
    "tovi-lsp: this is the language server for tovi task files, which an\n"
    "editor starts and talks to over standard input and output: nothing is\n"
    "to be typed here. Have the editor start the command tovi-lsp for *.tovi\n"
    "files; the manual shows how: %s.\n"
    "It waits for an editor's messages now; Ctrl-C ends it.\n";

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    // Clients that start a server over standard input and output may say
    // so with --stdio.
    if (std::strcmp(argv[i], "--stdio") == 0) continue;
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs("tovi-lsp v" TOVI_VERSION "\n", stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "tovi-lsp: unknown option %s\n%s", argv[i], kUsage);
    return 2;
  }

#if defined(__GLIBC__)
  // Each keystroke makes an analysis as large as the last, and frees the
  // last: memory kept for it, rather than handed back to the system and
  // asked for again, spares the system's work of giving fresh pages.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
#endif
  if (input_is_console()) {
    char notice[sizeof kStartedByHand + 64];
    std::snprintf(notice, sizeof notice, kStartedByHand, server_manual());
    write_error(notice);
  }
  take_standard_streams();
  Server server;
  server.workspace.path_style = host_path_style();
  server.write = write_output;
  server.log = write_log;
  server.input_waiting = input_waiting;
  MessageReader reader;
  reader.read = read_input;
  return serve(&server, &reader);
}
