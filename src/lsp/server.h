// server.h: the language server: its lifecycle (initialize, shutdown,
// exit), and each message handed to the documents or to the answers. One
// thread; each request is answered before the next message is read.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "answers.h"
#include "documents.h"
#include "protocol.h"

struct Server {
  Workspace workspace;
  Analyses analyses;
  WriteFn write;
  // Whether more input waits to be read, or comes within the milliseconds
  // given (more changes may follow): the documents that changed are
  // analysed and published once none does. Unset: after each message.
  std::function<bool(int milliseconds)> input_waiting;
  // The message handled last was a change to a document: one of a burst,
  // perhaps, whose next change is given a moment to come.
  bool changed_last = false;
  // Takes a line about input that was passed over, for standard error.
  std::function<void(std::string_view line)> log;

  enum class State { kStarting, kRunning, kShutDown } state = State::kStarting;
  // The client registers watchers for changes on disk when asked.
  bool can_register_watchers = false;
  // Said to the user once the client is initialized.
  std::vector<std::string> warnings;
  int64_t next_request_id = 1;
  bool done = false;  // an exit came, or the output failed
  int exit_status = 1;
};

// Handles one message's body. Returns false once the server is to end: an
// exit notification came (exit_status then says with what status), or the
// output could not be written (status 1). Diagnostics are published after
// it unless input_waiting says more input waits.
bool handle_message(Server* server, std::string_view body);

// Serves the messages of reader until an exit notification or the end of
// the input. Returns the process's exit status: 0 after a shutdown request,
// else 1, for an end of input as for an exit.
int serve(Server* server, MessageReader* reader);
