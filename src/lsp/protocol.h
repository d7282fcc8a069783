// protocol.h: the language server protocol's base layer: messages framed
// by a Content-Length header, read from and written to byte streams, and
// the JSON-RPC 2.0 requests, notifications and responses they carry.
// Nothing here throws on bad input: a message that cannot be read is
// skipped or answered with an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using json = nlohmann::json;

// Reads up to capacity bytes into buffer, waiting for at least one, and
// returns how many: 0 at the end of the input.
using ReadFn = std::function<size_t(char* buffer, size_t capacity)>;
// Writes all of bytes; false when they could not be written.
using WriteFn = std::function<bool(std::string_view bytes)>;

constexpr size_t READ_SIZE = 64 * 1024;
// A header block that has not ended by then is no header block.
constexpr size_t MAX_HEADER_BLOCK = 64 * 1024;
// A 50 MB buffer of control characters, each \u00XX in JSON, takes 300 MB.
constexpr uint64_t MAX_MESSAGE_SIZE = uint64_t{512} << 20;

// How far the header block being read has been looked at.
struct HeaderScan {
  size_t at = 0;          // bytes of the block looked at
  size_t line = 0;        // where the line being looked at starts
  bool in_value = false;  // that line is past its ':'
  bool have_length = false;
  uint64_t length = 0;
};

// The bytes read so far and not yet taken, and where to read more.
struct MessageReader {
  ReadFn read;
  std::string buffer;
  size_t start = 0;  // the first byte not yet taken
  bool ended = false;
  HeaderScan header;
  // What a read fills, before it is added to buffer: a read straight into
  // buffer would first have to fill READ_SIZE bytes of it with zeros.
  std::vector<char> chunk;
};

enum class ReadResult {
  kMessage,  // *body is a message's body
  kSkipped,  // bytes that hold no message were passed over; *why says why
  kEnd,      // the input has ended
};

// Reads the next message. A header block that is not one ("Name: value"
// lines ended by CR LF, then an empty line, with one Content-Length), or
// whose length is above MAX_MESSAGE_SIZE, is skipped with what follows, up
// to the next line that starts a header block ("Content-Length: N" and CR
// LF). A body that runs into such a line (its length was too large, and
// the next message followed) ends there: no JSON text holds one.
// *body points into the reader's buffer, up to the next call.
ReadResult read_message(MessageReader* reader, std::string_view* body,
                        std::string* why);

// The bytes of a message: its header, then body.
std::string frame_message(std::string_view body);
// The header alone, for a body of size bytes.
std::string frame_header(size_t size);
// A value as JSON text, with text that is not UTF-8 replaced by U+FFFD:
// JSON text must be UTF-8, and a file's bytes may not be.
std::string dump_text(const json& value);
// Writes a message, as dump_text writes it.
bool write_message(const WriteFn& write, const json& message);

// JSON-RPC's error codes, and LSP's.
constexpr int PARSE_ERROR = -32700;
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;
constexpr int INTERNAL_ERROR = -32603;
constexpr int SERVER_NOT_INITIALIZED = -32002;
constexpr int REQUEST_FAILED = -32803;

// A message's body, read as JSON-RPC.
struct Incoming {
  enum Kind { kRequest, kNotification, kResponse, kInvalid } kind = kInvalid;
  json id;  // a request's id (an integer or a string); else null
  std::string method;
  json params;    // an object or an array; null when the message has none
  int error = 0;  // for kInvalid: PARSE_ERROR or INVALID_REQUEST
  std::string why;
};

Incoming parse_incoming(std::string_view body);

json make_response(const json& id, json result);
json make_error(const json& id, int code, std::string_view message);
json make_notification(std::string_view method, json params);

// A member of a JSON object, or null when value is no object or has no such
// member (or, for the typed ones, a member of another type). Integers are
// whole numbers that fit 64 bits, never fractions.
const json* member(const json& value, const char* key);
const std::string* string_member(const json& value, const char* key);
std::optional<int64_t> integer_member(const json& value, const char* key);
