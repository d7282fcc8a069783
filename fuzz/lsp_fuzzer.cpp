// lsp_fuzzer: hands arbitrary bytes to the language server as its standard
// input, in-process, under AddressSanitizer and UndefinedBehaviorSanitizer,
// and checks every message it writes back.
//
// An input is the byte stream a client would send, then one byte that says
// how it is sent:
//
//   STREAM CONTROL
//
// The low four bits of CONTROL set the size of the reads: 1 to 15 bytes, so
// that headers, CR LF pairs and bodies fall across reads, or, for 0, 64 KiB.
// Bit 4 starts the session initialized (the server first gets an initialize
// request and the initialized notification, which offer UTF-8 columns when
// bit 5 is set too), so that the fuzzer reaches the documents without having
// to find the initialize request itself. Bit 6 makes file URIs Windows
// paths.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol.h"
#include "server.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view message) {
  fprintf(stderr, "lsp_fuzzer: %s: %.*s\n", what,
          static_cast<int>(std::min<size_t>(message.size(), 2000)),
          message.data());
  abort();
}

// Each write is one message: "Content-Length: N" CR LF CR LF, then a body
// of N bytes that is a JSON-RPC 2.0 object.
bool check_written(std::string_view bytes) {
  constexpr std::string_view kHeader = "Content-Length: ";
  const size_t end = bytes.find("\r\n\r\n");
  if (bytes.substr(0, kHeader.size()) != kHeader || end == bytes.npos) {
    fail("a message without its header", bytes);
  }
  const std::string_view body = bytes.substr(end + 4);
  if (std::to_string(body.size()) !=
      bytes.substr(kHeader.size(), end - kHeader.size())) {
    fail("a Content-Length that is not the body's", bytes);
  }
  const json message = json::parse(body, nullptr, false);
  if (message.is_discarded() || !message.is_object() ||
      message.value("jsonrpc", "") != "2.0") {
    fail("a body that is not JSON-RPC 2.0", body);
  }
  return true;
}

}  // namespace

// The fake platform side's way out of the process: a server never ends on
// a task file, whatever it holds.
[[noreturn]] void fuzz_end_run(int status) {
  fail("the server ended the process with status",
       std::to_string(status));
}

namespace {

const char kInitialize[] =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{)"
    R"("rootUri":"file:///w","capabilities":{"general":{)"
    R"("positionEncodings":["utf-16"]}}}})";
const char kInitializeUtf8[] =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{)"
    R"("rootUri":"file:///w","capabilities":{"general":{)"
    R"("positionEncodings":["utf-8","utf-16"]}}}})";
const char kInitialized[] = R"({"jsonrpc":"2.0","method":"initialized"})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  const uint8_t control = data[size - 1];
  const std::string_view stream(reinterpret_cast<const char*>(data), size - 1);
  const size_t chunk = (control & 0x0F) ? (control & 0x0F) : READ_SIZE;

  Server server;
  server.workspace.path_style =
      (control & 0x40) ? PathStyle::kWindows : PathStyle::kPosix;
  server.write = check_written;
  if (control & 0x10) {
    if (!handle_message(&server,
                        (control & 0x20) ? kInitializeUtf8 : kInitialize) ||
        !handle_message(&server, kInitialized)) {
      fail("the session did not start", "");
    }
  }

  size_t at = 0;
  MessageReader reader;
  reader.read = [&](char* buffer, size_t capacity) {
    const size_t n = std::min({chunk, capacity, stream.size() - at});
    memcpy(buffer, stream.data() + at, n);
    at += n;
    return n;
  };
  const int status = serve(&server, &reader);
  if (status != 0 && status != 1) fail("an exit status that is neither", "");
  // serve returns only at an exit notification or the end of the input.
  if (!server.done && at != stream.size()) fail("input left unread", "");
  return 0;
}
