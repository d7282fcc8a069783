// positions.h: LSP positions (line, column) and byte offsets in UTF-8 text.
// Lines end at LF, CR LF or a lone CR, as the task file loader counts them.
// Columns count UTF-16 code units, or UTF-8 bytes when the client and the
// server agreed on "utf-8". Bytes that are not UTF-8 count as the U+FFFD an
// editor shows in their place: one per maximal ill-formed subsequence, as
// the WHATWG decoder (VS Code's) replaces them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

enum class PositionEncoding { kUtf16, kUtf8 };

// Both zero-based, as LSP counts them.
struct Position {
  int64_t line;
  int64_t character;
};

// The byte offset at which line `line` starts; past the last line, the end
// of the text.
size_t line_start(std::string_view text, int64_t line);
// The text of line `line` without its line break; empty past the last line.
std::string_view line_text(std::string_view text, int64_t line);

// A client column of a line (its text without the line break) as a byte
// column. A column past the line's end is the line's end; one that falls
// inside a character (between the two halves of a surrogate pair, say) is
// the start of that character.
size_t byte_column(std::string_view line, int64_t character,
                   PositionEncoding encoding);
// A byte column of a line as the client counts it. A byte column inside a
// character counts the whole character; past the end it is the line's end.
int64_t client_column(std::string_view line, size_t byte_column,
                      PositionEncoding encoding);

// A position as a byte offset into text, clamped as above: a line past the
// last is the end of the text.
size_t position_to_offset(std::string_view text, Position position,
                          PositionEncoding encoding);
// A byte offset as a position; an offset past the end is the end, and one
// inside a line break (between CR and LF) the end of that line.
Position offset_to_position(std::string_view text, size_t offset,
                            PositionEncoding encoding);

// Where each line of a text starts, found in one pass: a line or a
// position is then a lookup instead of a scan from the start of the text.
// Lines end as line_start counts them.
struct LineIndex {
  std::vector<size_t> starts;  // starts[0] is 0; one entry a line

  void build(std::string_view text);
  int64_t line_count() const { return static_cast<int64_t>(starts.size()); }
  // The text of a line without its line break; empty past the last line.
  std::string_view line(std::string_view text, int64_t line) const;
  // As position_to_offset.
  size_t offset(std::string_view text, Position position,
                PositionEncoding encoding) const;
};
