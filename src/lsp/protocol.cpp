#include "protocol.h"

#include <cstring>
#include <utility>
#include <vector>

#include "ascii.h"

namespace {

constexpr std::string_view kContentLength = "content-length";
// The longest "Content-Length: N" line that resynchronisation looks for,
// CR LF included. It is bounded so that where the reads split the input
// changes nothing: a skip keeps this many bytes of what it passed over.
constexpr size_t MAX_HEADER_LINE = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A character of a header name (HTTP's tchar).
bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) ||
         (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// The value of a Content-Length header: digits, with blanks around them.
std::optional<uint64_t> parse_length(std::string_view value) {
  while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  if (value.empty() || value.size() > 18) return std::nullopt;
  uint64_t length = 0;
  for (char c : value) {
    if (!is_digit(c)) return std::nullopt;
    length = length * 10 + static_cast<uint64_t>(c - '0');
  }
  return length;
}

enum class Block { kIncomplete, kBad, kComplete };

// Reads on in the header block at the start of data, from where scan got to
// (more of the block may have come since). On kComplete, scan->length is
// its Content-Length and *size the block's size, the empty line included.
// On kBad, *why says what is wrong and *size how much of the block was
// looked at: the next header line is looked for after that. A block is
// known bad as soon as a byte shows it: a body sent without a header is
// skipped from its '{' on, not after 64 KiB.
Block scan_header_block(std::string_view data, HeaderScan* scan, size_t* size,
                        std::string* why) {
  for (size_t& at = scan->at; at < data.size(); at++) {
    *size = at;
    if (at >= MAX_HEADER_BLOCK) {
      *why = "skipped a header block longer than 64 KiB";
      return Block::kBad;
    }
    const char c = data[at];
    if (c == '\r') {
      if (at + 1 == data.size()) break;  // its LF may be on the way
      if (data[at + 1] != '\n') {
        *why = "skipped a header line that ends in CR alone";
        *size = at + 1;
        return Block::kBad;
      }
      const std::string_view line = data.substr(scan->line, at - scan->line);
      *size = at + 2;
      if (line.empty()) {
        if (!scan->have_length) {
          *why = "skipped a header block without Content-Length";
          return Block::kBad;
        }
        return Block::kComplete;
      }
      if (!scan->in_value) {
        *why = "skipped a header line that is not 'Name: value'";
        return Block::kBad;
      }
      const size_t colon = line.find(':');
      if (equal_ignoring_case(line.substr(0, colon), kContentLength)) {
        const std::optional<uint64_t> value =
            parse_length(line.substr(colon + 1));
        if (!value) {
          *why = "skipped a message whose Content-Length is no number";
          return Block::kBad;
        }
        if (scan->have_length && *value != scan->length) {
          *why = "skipped a message with two Content-Length headers";
          return Block::kBad;
        }
        if (*value > MAX_MESSAGE_SIZE) {
          *why = "skipped a message of " + std::to_string(*value) +
                 " bytes, more than the 512 MiB a message may have";
          return Block::kBad;
        }
        scan->length = *value;
        scan->have_length = true;
      }
      // Other headers (Content-Type) change nothing: the body is JSON, and
      // JSON is UTF-8.
      at++;  // the LF
      scan->line = at + 1;
      scan->in_value = false;
    } else if (!scan->in_value) {
      // A header name (HTTP's token), then its ':'.
      if (c == ':' && at > scan->line) {
        scan->in_value = true;
      } else if (!is_token_char(c)) {
        *why = "skipped input that is no header block";
        return Block::kBad;
      }
    } else {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
        *why = "skipped a header line that holds a control character";
        return Block::kBad;
      }
    }
  }
  return Block::kIncomplete;
}

// The start of the "Content-Length: N" line that ends with the CR LF at
// cr, or npos.
size_t header_line_before(std::string_view text, size_t cr) {
  size_t at = cr;
  while (at > 0 && is_blank(text[at - 1])) at--;
  const size_t digits_end = at;
  while (at > 0 && is_digit(text[at - 1])) at--;
  if (at == digits_end) return std::string_view::npos;
  while (at > 0 && is_blank(text[at - 1])) at--;
  if (at == 0 || text[at - 1] != ':') return std::string_view::npos;
  at--;
  if (at < kContentLength.size() ||
      !equal_ignoring_case(
          text.substr(at - kContentLength.size(), kContentLength.size()),
          kContentLength)) {
    return std::string_view::npos;
  }
  at -= kContentLength.size();
  if (cr + 2 - at > MAX_HEADER_LINE) return std::string_view::npos;
  return at;
}

// The start of the first "Content-Length: N" line in text that starts at
// or after from, looking at the CRs from *scanned on. Moves *scanned past
// the CRs it has looked at: a CR at the end of text, whose LF may follow,
// is looked at again next time.
size_t find_header_line(std::string_view text, size_t from, size_t* scanned) {
  size_t cr = *scanned;
  for (;;) {
    cr = text.find('\r', cr);
    if (cr == std::string_view::npos || cr + 1 >= text.size()) break;
    if (text[cr + 1] == '\n') {
      const size_t start = header_line_before(text, cr);
      if (start != std::string_view::npos && start >= from) {
        *scanned = cr;
        return start;
      }
    }
    cr++;
  }
  *scanned = cr == std::string_view::npos ? text.size() : cr;
  return std::string_view::npos;
}

// Drops the bytes that have been taken.
void compact(MessageReader* reader) {
  reader->buffer.erase(0, reader->start);
  reader->start = 0;
}

// Reads more input onto the buffer; false at the end of the input.
bool fill(MessageReader* reader) {
  if (reader->ended) return false;
  std::vector<char>& chunk = reader->chunk;
  chunk.resize(READ_SIZE);
  size_t got = reader->read(chunk.data(), chunk.size());
  if (got > chunk.size()) got = chunk.size();
  reader->buffer.append(chunk.data(), got);
  if (got == 0) reader->ended = true;
  return got > 0;
}

// Passes over the bad header block that starts at reader->start, of which
// looked_at bytes were looked at, and all that follows it up to the next
// "Content-Length: N" line, or to the end of the input. Keeps no more than
// what a header line may take of what it passes.
void skip_to_next_header(MessageReader* reader, size_t looked_at) {
  size_t from = reader->start + (looked_at > 0 ? looked_at : 1);
  size_t scanned = from;
  for (;;) {
    const size_t found = find_header_line(reader->buffer, from, &scanned);
    if (found != std::string_view::npos) {
      reader->start = found;
      return;
    }
    // A line yet to be found ends at a CR not yet looked at, so it starts
    // no earlier than MAX_HEADER_LINE bytes before it.
    if (scanned > from + MAX_HEADER_LINE) {
      reader->start = scanned - MAX_HEADER_LINE;
      compact(reader);
      from = 0;
      scanned = MAX_HEADER_LINE;
    }
    if (!fill(reader)) {
      reader->start = reader->buffer.size();
      return;
    }
  }
}

}  // namespace

ReadResult read_message(MessageReader* reader, std::string_view* body,
                        std::string* why) {
  // Taken bytes go once they are as many as those that stay, so that
  // messages that came in one read are not moved for each; the memory of a
  // large message goes with it.
  if (reader->start == reader->buffer.size() &&
      reader->buffer.capacity() > 16 * READ_SIZE) {
    std::string().swap(reader->buffer);
    reader->start = 0;
  } else if (reader->start > 0 &&
             reader->start >= reader->buffer.size() - reader->start) {
    compact(reader);
  }
  size_t header_size = 0;
  reader->header = HeaderScan();
  for (;;) {
    const std::string_view data =
        std::string_view(reader->buffer).substr(reader->start);
    const Block block =
        scan_header_block(data, &reader->header, &header_size, why);
    if (block == Block::kBad) {
      skip_to_next_header(reader, header_size);
      return ReadResult::kSkipped;
    }
    if (block == Block::kComplete) break;
    if (!fill(reader)) {
      const bool nothing_left = reader->start == reader->buffer.size();
      reader->start = reader->buffer.size();
      if (nothing_left) return ReadResult::kEnd;
      *why = "the input ended inside a header block";
      return ReadResult::kSkipped;
    }
  }

  const uint64_t length = reader->header.length;
  const size_t body_start = reader->start + header_size;
  size_t scanned = body_start;
  for (;;) {
    const size_t have = reader->buffer.size() - body_start;
    const size_t in_body =
        body_start + static_cast<size_t>(length < have ? length : have);
    const size_t next =
        find_header_line(std::string_view(reader->buffer).substr(0, in_body),
                         body_start, &scanned);
    if (next != std::string_view::npos || have >= length) {
      const size_t end = next != std::string_view::npos ? next : in_body;
      *body =
          std::string_view(reader->buffer).substr(body_start, end - body_start);
      reader->start = end;
      return ReadResult::kMessage;
    }
    if (!fill(reader)) {
      reader->start = reader->buffer.size();
      *why = "the input ended inside a message";
      return ReadResult::kSkipped;
    }
  }
}

std::string frame_header(size_t size) {
  return "Content-Length: " + std::to_string(size) + "\r\n\r\n";
}

std::string frame_message(std::string_view body) {
  std::string framed = frame_header(body.size());
  framed += body;
  return framed;
}

std::string dump_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool write_message(const WriteFn& write, const json& message) {
  return write(frame_message(dump_text(message)));
}

Incoming parse_incoming(std::string_view body) {
  Incoming in;
  json value = json::parse(body.begin(), body.end(), nullptr, false);
  if (value.is_discarded()) {
    in.error = PARSE_ERROR;
    in.why = "the message is not JSON";
    return in;
  }
  in.error = INVALID_REQUEST;
  if (!value.is_object()) {
    in.why = "the message is no JSON object";
    return in;
  }
  const json* id = member(value, "id");
  if (id && !id->is_string() && !integer_member(value, "id")) {
    in.why = "the message's id is neither an integer nor a string";
    return in;
  }
  if (id) in.id = *id;
  const std::string* version = string_member(value, "jsonrpc");
  if (!version || *version != "2.0") {
    in.why = "the message is not JSON-RPC 2.0";
    return in;
  }
  const json* method = member(value, "method");
  if (!method) {
    if (id && (member(value, "result") || member(value, "error"))) {
      in.kind = Incoming::kResponse;
      in.error = 0;
      return in;
    }
    in.why = "the message has no method";
    return in;
  }
  if (!method->is_string()) {
    in.why = "the message's method is not a string";
    return in;
  }
  json* params = value.contains("params") ? &value["params"] : nullptr;
  // A method without parameters (shutdown, exit) is sent "params": null by
  // some clients: as if there were none.
  if (params && params->is_null()) params = nullptr;
  if (params && !params->is_object() && !params->is_array()) {
    in.why = "the message's params are neither an object nor an array";
    return in;
  }
  in.kind = id ? Incoming::kRequest : Incoming::kNotification;
  in.error = 0;
  in.method = method->get<std::string>();
  if (params) in.params = std::move(*params);
  return in;
}

json make_response(const json& id, json result) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json make_error(const json& id, int code, std::string_view message) {
  return json{{"jsonrpc", "2.0"},
              {"id", id},
              {"error", {{"code", code}, {"message", message}}}};
}

json make_notification(std::string_view method, json params) {
  return json{
      {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

const json* member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

const std::string* string_member(const json& value, const char* key) {
  const json* found = member(value, key);
  return found && found->is_string() ? found->get_ptr<const std::string*>()
                                     : nullptr;
}

std::optional<int64_t> integer_member(const json& value, const char* key) {
  const json* found = member(value, key);
  if (!found) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto number = found->get<uint64_t>();
    if (number > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (found->is_number_integer()) return found->get<int64_t>();
  return std::nullopt;
}
