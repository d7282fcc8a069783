// splitter.h: a task file's text into lines, straight from the reader's
// pieces: line breaks (LF, CR LF, a lone CR, also across pieces), lines
// longer than LINE_SIZE - 1 characters, and the comment cut. It judges
// bytes only; what a line means is the loader's.
#pragma once

#include <cstddef>
#include <cstring>

#include "reader.h"
#include "text.h"

// Room in front of each piece for the start of a line that the piece before
// it did not finish: that much of a line is all the pipeline ever reads.
// open_text takes it as its carry.
constexpr size_t kLineCarry = 1024;

// What the cut of a long line drops, up to its line break: nothing but
// blanks, blanks and then a comment, or text.
enum Dropped { kDroppedBlanks, kDroppedComment, kDroppedText };

// Where a byte next occurs in the rest of a piece. It is searched for again
// only once a line has passed the occurrence found last, so a byte that few
// lines hold costs one scan of the piece instead of one scan of every line.
struct NextByte {
  char byte;
  const char* at;  // the occurrence, or the end of the data when none is left
};

// The searches over the data in the buffer.
struct Scan {
  NextByte lf, cr, hash, dollar, equals;
};

// The lines of one file's text. A line that a piece does not finish is
// moved into the room in front of the next one, so that the pipeline always
// sees it whole; of a longer line only what is kept is moved.
struct Splitter {
  TextFile* file;
  char* piece;  // where each piece starts
  char* pos;    // where the next line starts
  char* end;    // the end of the text read
  Scan scan;
  bool skip_lf;         // the last piece ended in a CR
  bool after_break;     // the last line handed out ended in a line break
  bool pending_refill;  // the data ends inside a line: read on first
  // How the cut of a long line went when the line ran across pieces: its
  // kept text has been moved next to its line break.
  Dropped carried;
};

// A line: [start, brk), brk being its line break or the end of the text.
// The bytes are the splitter's until the next call of next_line; the
// caller may write into [start, brk].
struct RawLine {
  char* start;
  char* brk;
  Dropped dropped;  // of a long line read across pieces
};

void start_splitting(Splitter* lines, TextFile* file);

// The rest is asked of every line: inline, like is_whitespace.

inline const char* search_byte(const char* from, char byte, const char* end) {
  const void* found = memchr(from, byte, static_cast<size_t>(end - from));
  return found ? static_cast<const char*>(found) : end;
}

inline const char* find_from(NextByte* next, const char* from,
                             const char* end) {
  if (next->at < from) next->at = search_byte(from, next->byte, end);
  return next->at;
}

// What the cut of a long line drops: only the first byte that is not a
// blank decides; after_backslash says whether the byte before from, the
// last one kept, is a backslash, which makes a '#' right at the cut
// ordinary text.
inline Dropped judge_dropped(const char* from, const char* end,
                             bool after_backslash) {
  for (const char* at = from; at < end; at++) {
    if (is_whitespace(*at)) continue;
    bool escaped = at == from && after_backslash;
    return *at == '#' && !escaped ? kDroppedComment : kDroppedText;
  }
  return kDroppedBlanks;
}

// Moves to the next piece, or the long line on: what next_line does at the
// end of the data it has. False when the text has ended.
bool refill(Splitter* lines);

// The next line, or false at the end of the text.
inline bool next_line(Splitter* lines, RawLine* line) {
  for (;;) {
    if (lines->pos == lines->end || lines->pending_refill) {
      if (!refill(lines)) return false;
      continue;
    }
    const char* lf_at = find_from(&lines->scan.lf, lines->pos, lines->end);
    const char* cr_at = find_from(&lines->scan.cr, lines->pos, lines->end);
    char* brk = lines->pos + ((lf_at < cr_at ? lf_at : cr_at) - lines->pos);
    if (brk == lines->end && !text_ended(lines->file)) {
      lines->pending_refill = true;  // the line goes on in the next piece
      continue;
    }
    line->start = lines->pos;
    line->brk = brk;
    lines->after_break = brk < lines->end;
    line->dropped = lines->carried;
    lines->carried = kDroppedBlanks;
    // A CR LF pair is one line break, as reading in text mode makes it.
    lines->pos = brk;
    if (brk < lines->end) {
      lines->pos = brk + 1;
      if (*brk == '\r') {
        if (lines->pos < lines->end) {
          if (*lines->pos == '\n') lines->pos++;
        } else if (!text_ended(lines->file)) {
          lines->skip_lf = true;
        }
      }
    }
    return true;
  }
}

// Whether [from, to) of the current line holds a '$', or a '='.
inline bool holds_dollar(Splitter* lines, const char* from, const char* to) {
  return find_from(&lines->scan.dollar, from, lines->end) < to;
}
inline bool holds_equals(Splitter* lines, const char* from, const char* to) {
  return find_from(&lines->scan.equals, from, lines->end) < to;
}

// Whether a line outside a task body surely changes nothing: it is no task
// header or include statement, and holds no '$' or '=' (which could make it
// one once expanded, or a definition). Most lines of a large file are
// comments and prose: they need no comment search and no pipeline.
inline bool means_nothing(Splitter* lines, const RawLine& line) {
  if (holds_dollar(lines, line.start, line.brk) ||
      holds_equals(lines, line.start, line.brk)) {
    return false;
  }
  const char* first = line.start;
  while (first < line.brk && is_whitespace(*first)) first++;
  return first == line.brk || (*first != 't' && *first != 'i');
}

// Where the pipeline's part of a line ends: after LINE_SIZE - 1 characters,
// or at the first '#' that no backslash escapes (one that starts the line
// always starts a comment).
struct Cut {
  char* end;
  bool comment;    // the line was cut at a '#'
  bool lost_text;  // the line was longer than LINE_SIZE - 1 characters and
                   // its cut dropped more than blanks and a comment
};
inline Cut cut_line(Splitter* lines, const RawLine& line) {
  Cut cut = {line.brk, false, false};
  Dropped dropped = line.dropped;
  if (line.brk - line.start > LINE_SIZE - 1) {
    cut.end = line.start + (LINE_SIZE - 1);
    dropped = judge_dropped(cut.end, line.brk, cut.end[-1] == '\\');
  }
  const char* hash_at = find_from(&lines->scan.hash, line.start, lines->end);
  while (hash_at < cut.end && hash_at > line.start && hash_at[-1] == '\\') {
    hash_at = find_from(&lines->scan.hash, hash_at + 1, lines->end);
  }
  if (hash_at < cut.end) {
    cut.end = line.start + (hash_at - line.start);
    cut.comment = true;
    dropped = kDroppedComment;
  }
  cut.lost_text = dropped == kDroppedText;
  return cut;
}
