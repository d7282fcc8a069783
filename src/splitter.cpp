// splitter.cpp: lines out of the reader's pieces, and where each is cut.
#include "splitter.h"

#include <cstring>

#include "text.h"

static_assert(kLineCarry == LINE_SIZE, "the carry room holds a whole line");

static void start_scan(Scan* scan, const char* from, const char* end) {
  scan->lf = {'\n', search_byte(from, '\n', end)};
  scan->cr = {'\r', search_byte(from, '\r', end)};
  scan->hash = {'#', search_byte(from, '#', end)};
  scan->dollar = {'$', search_byte(from, '$', end)};
  scan->equals = {'=', search_byte(from, '=', end)};
}

void start_splitting(Splitter* lines, TextFile* file) {
  *lines = {};
  lines->file = file;
  lines->piece = lines->pos = lines->end = piece_of(file);
  lines->after_break = true;
}

// A long line that the piece does not finish: keeps what the pipeline
// reads, judges the rest and skips it, up to the line break.
static void skip_long_line(Splitter* lines) {
  const size_t kept = LINE_SIZE - 1;
  char* const room = lines->piece - kLineCarry;
  char* pos = lines->pos;
  Dropped dropped =
      judge_dropped(pos + kept, lines->end, pos[kept - 1] == '\\');
  memmove(room, pos, kept);
  char* brk;
  do {
    lines->end = read_piece(lines->file);
    brk = lines->piece +
          (search_byte(lines->piece, '\n', lines->end) - lines->piece);
    brk = lines->piece + (search_byte(lines->piece, '\r', brk) - lines->piece);
    if (dropped == kDroppedBlanks)
      dropped = judge_dropped(lines->piece, brk, false);
  } while (brk == lines->end && !text_ended(lines->file));
  // Back in one piece with its line break: the kept text ends where the
  // dropped text did. Those bytes are done with.
  lines->pos = brk - kept;
  memmove(lines->pos, room, kept);
  start_scan(&lines->scan, lines->pos, lines->end);
  lines->carried = dropped;
}

bool refill(Splitter* lines) {
  if (lines->pending_refill) {
    // The data ends inside a line: keep its start in front of the next
    // piece, or, of a line too long for that, what the pipeline reads.
    lines->pending_refill = false;
    size_t have = static_cast<size_t>(lines->end - lines->pos);
    if (have > kLineCarry) {
      skip_long_line(lines);
      return true;
    }
    memmove(lines->piece - have, lines->pos, have);
    lines->pos = lines->piece - have;
    lines->end = read_piece(lines->file);
    start_scan(&lines->scan, lines->pos, lines->end);
    return true;
  }
  if (text_ended(lines->file)) return false;
  lines->end = read_piece(lines->file);
  lines->pos = lines->piece;
  // A CR LF pair is one line break, also when a piece ends between them.
  if (lines->skip_lf && lines->pos < lines->end && *lines->pos == '\n')
    lines->pos++;
  lines->skip_lf = false;
  start_scan(&lines->scan, lines->pos, lines->end);
  return true;
}
