#include "positions.h"

#include <cstring>

#include "text.h"

namespace {

// One character of UTF-8 text: its bytes, and its width in each encoding.
struct Character {
  size_t bytes;
  int utf16;
  int utf8;
};

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The character at text[at], which must exist. An ill-formed sequence
// stands for one U+FFFD (3 bytes of UTF-8, 1 unit of UTF-16) and spans its
// maximal subpart: the longest prefix that a well-formed sequence could
// start with, or its first byte alone.
Character character_at(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, 1, 1};
  const Utf8Lead sequence = utf8_lead(lead);
  if (sequence.length == 0) return {1, 1, 3};
  const size_t length = static_cast<size_t>(sequence.length);
  const unsigned char low = sequence.low, high = sequence.high;
  size_t have = 1;
  while (have < length && at + have < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at + have]);
    const bool fits =
        have == 1 ? byte >= low && byte <= high : is_continuation(byte);
    if (!fits) break;
    have++;
  }
  if (have < length) return {have, 1, 3};
  return {length, length == 4 ? 2 : 1, static_cast<int>(length)};
}

int width(const Character& c, PositionEncoding encoding) {
  return encoding == PositionEncoding::kUtf8 ? c.utf8 : c.utf16;
}

// The offset of the first line break at or after from, or text.size().
size_t line_break(std::string_view text, size_t from) {
  const size_t at = text.find_first_of("\r\n", from);
  return at == std::string_view::npos ? text.size() : at;
}

// The offset just after the line break at brk (a CR LF pair is one).
size_t after_break(std::string_view text, size_t brk) {
  if (text[brk] == '\r' && brk + 1 < text.size() && text[brk + 1] == '\n') {
    return brk + 2;
  }
  return brk + 1;
}

}  // namespace

size_t line_start(std::string_view text, int64_t line) {
  size_t at = 0;
  for (int64_t i = 0; i < line; i++) {
    const size_t brk = line_break(text, at);
    if (brk == text.size()) return text.size();
    at = after_break(text, brk);
  }
  return at;
}

std::string_view line_text(std::string_view text, int64_t line) {
  const size_t start = line_start(text, line);
  return text.substr(start, line_break(text, start) - start);
}

size_t byte_column(std::string_view line, int64_t character,
                   PositionEncoding encoding) {
  size_t at = 0;
  int64_t column = 0;
  while (at < line.size()) {
    const Character c = character_at(line, at);
    column += width(c, encoding);
    if (column > character) break;
    at += c.bytes;
  }
  return at;
}

int64_t client_column(std::string_view line, size_t byte_column,
                      PositionEncoding encoding) {
  size_t at = 0;
  int64_t column = 0;
  while (at < line.size() && at < byte_column) {
    const Character c = character_at(line, at);
    column += width(c, encoding);
    at += c.bytes;
  }
  return column;
}

size_t position_to_offset(std::string_view text, Position position,
                          PositionEncoding encoding) {
  const size_t start = line_start(text, position.line);
  const std::string_view line =
      text.substr(start, line_break(text, start) - start);
  return start + byte_column(line, position.character, encoding);
}

Position offset_to_position(std::string_view text, size_t offset,
                            PositionEncoding encoding) {
  if (offset > text.size()) offset = text.size();
  Position position{0, 0};
  size_t start = 0;
  for (;;) {
    const size_t brk = line_break(text, start);
    if (brk >= offset) break;
    const size_t next = after_break(text, brk);
    if (next > offset) break;  // between the CR and the LF of a pair
    start = next;
    position.line++;
  }
  const std::string_view line =
      text.substr(start, line_break(text, start) - start);
  position.character = client_column(line, offset - start, encoding);
  return position;
}

void LineIndex::build(std::string_view text) {
  starts.assign(1, 0);
  const char* begin = text.data();
  const char* end = begin + text.size();
  // Most task files hold no CR: then each LF is found with memchr alone.
  if (!std::memchr(begin, '\r', text.size())) {
    for (const char* at = begin;
         (at = static_cast<const char*>(std::memchr(at, '\n', end - at)));) {
      at++;
      starts.push_back(static_cast<size_t>(at - begin));
    }
    return;
  }
  for (size_t at = 0;;) {
    const size_t brk = line_break(text, at);
    if (brk == text.size()) return;
    at = after_break(text, brk);
    starts.push_back(at);
  }
}

std::string_view LineIndex::line(std::string_view text, int64_t line) const {
  if (line < 0 || line >= line_count()) return {};
  const size_t start = starts[static_cast<size_t>(line)];
  if (line + 1 < line_count()) {
    // The next line's start, less the line break: no scan of the line.
    size_t end = starts[static_cast<size_t>(line) + 1];
    if (end > start && text[end - 1] == '\n') end--;
    if (end > start && text[end - 1] == '\r') end--;
    return text.substr(start, end - start);
  }
  return text.substr(start, line_break(text, start) - start);
}

size_t LineIndex::offset(std::string_view text, Position position,
                         PositionEncoding encoding) const {
  if (position.line >= line_count()) return text.size();
  const size_t start = starts[static_cast<size_t>(position.line)];
  return start +
         byte_column(line(text, position.line), position.character, encoding);
}
