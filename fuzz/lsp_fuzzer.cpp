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

// What the server wrote: messages, each "Content-Length: N" CR LF CR LF,
// then a body of N bytes that is a JSON-RPC 2.0 object. A message may come
// in more than one write (a large body apart from its header).
std::string gWritten;

void check_message(std::string_view bytes, size_t end) {
  constexpr std::string_view kHeader = "Content-Length: ";
  if (bytes.substr(0, kHeader.size()) != kHeader) {
    fail("a message without its header", bytes);
  }
  const std::string_view length =
      bytes.substr(kHeader.size(), end - kHeader.size());
  const std::string_view body = bytes.substr(end + 4);
  if (std::to_string(body.size()) != length) {
    fail("a Content-Length that is not the body's", bytes);
  }
  const json message = json::parse(body, nullptr, false);
  if (message.is_discarded() || !message.is_object() ||
      message.value("jsonrpc", "") != "2.0") {
    fail("a body that is not JSON-RPC 2.0", body);
  }
}

bool check_written(std::string_view bytes) {
  gWritten += bytes;
  for (;;) {
    const size_t end = gWritten.find("\r\n\r\n");
    if (end == std::string::npos) break;
    constexpr std::string_view kHeader = "Content-Length: ";
    if (gWritten.compare(0, kHeader.size(), kHeader) != 0) {
      fail("a message without its header", gWritten);
    }
    const std::string length =
        gWritten.substr(kHeader.size(), end - kHeader.size());
    if (length.empty() || length.size() > 12 ||
        length.find_first_not_of("0123456789") != std::string::npos) {
      fail("a Content-Length that is no number", gWritten);
    }
    const size_t size = end + 4 + std::stoull(length);
    if (gWritten.size() < size) break;  // the rest comes in the next write
    check_message(std::string_view(gWritten).substr(0, size), end);
    gWritten.erase(0, size);
  }
  return true;
}

}  // namespace

// The fake platform side's way out of the process: a server never ends on
// a task file, whatever it holds.
[[noreturn]] void fuzz_end_run(int status) {
  fail("the server ended the process with status", std::to_string(status));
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
  gWritten.clear();
  const int status = serve(&server, &reader);
  if (!gWritten.empty()) fail("a message cut short", gWritten);
  if (status != 0 && status != 1) fail("an exit status that is neither", "");
  // serve returns only at an exit notification or the end of the input.
  if (!server.done && at != stream.size()) fail("input left unread", "");
  return 0;
}
