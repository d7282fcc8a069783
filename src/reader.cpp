// reader.cpp: a task file's bytes into UTF-8 text, one piece at a time.
#include "reader.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "report.h"
#include "text.h"

// The bytes one read asks for. A piece that stays in the second-level cache
// is searched for each byte kind while it is still there.
static const size_t kDefaultPieceSize = 64 * 1024;
static size_t gPieceSize = kDefaultPieceSize;

// Past the piece: what a decoded character may run over it by, and the
// terminator that the last line of the text may need.
static const size_t kSlack = 8;

// How a file's bytes become its text.
enum Encoding {
  kAsIs,       // UTF-8, or bytes that pass through: read straight in
  kUndecided,  // ASCII so far, where a file not in UTF-8 is in ANSI
  kAnsi,       // the system's ANSI code page, converted to UTF-8
  kUtf16Le,    // after FF FE
  kUtf16Be,    // after FE FF
};

// One open file. Its buffer is the caller's carry room, the piece, kSlack
// bytes and, for a file that is decoded, its raw bytes.
struct TextFile {
  Load* load;
  int file;  // -1 for bytes given rather than read
  // Bytes given rather than read from the file: what is left of them.
  const char* memory;
  size_t memory_left;
  const char* path;
  TextFile* next;  // the file opened before it and still open
  char* buffer;
  size_t carry;
  size_t piece;
  bool ended;      // the text is over: no more reads
  bool raw_ended;  // the file has no more bytes to give
  Encoding encoding;
  char* raw;  // bytes read and not yet in a piece
  size_t raw_size;
  size_t raw_have;
  char start[4];  // the raw bytes of a file read as it is
  // The NUL or Ctrl-Z that ended the text, and whether bytes other than
  // NUL follow it (NULs alone are padding): 1 yes, 0 no, -1 not known
  // without reading on. Whether the bytes around a NUL read as UTF-16.
  char stop;
  int after_stop;
  bool stop_in_utf16;
};

void set_read_piece_size(size_t size) {
  gPieceSize = size == 0 || size > kMaxPieceSize ? kDefaultPieceSize : size;
}

// want bytes from the file, fewer only at its end. A read that fails ends
// the run: what came before it is not the whole file.
static size_t read_bytes(TextFile* file, char* to, size_t want) {
  size_t got = 0;
  if (file->file < 0) {
    got = want < file->memory_left ? want : file->memory_left;
    memcpy(to, file->memory, got);
    file->memory += got;
    file->memory_left -= got;
    if (got < want) file->raw_ended = true;
    return got;
  }
  while (got < want && !file->raw_ended) {
    long read = read_file(file->file, to + got, want - got);
    if (read < 0) read_err(file->load, file->path, errno);
    if (read == 0) file->raw_ended = true;
    got += static_cast<size_t>(read);
  }
  return got;
}

// More raw bytes, after those still waiting.
static void fill_raw(TextFile* file) {
  file->raw_have += read_bytes(file, file->raw + file->raw_have,
                               file->raw_size - file->raw_have);
}

static void drop_raw(TextFile* file, size_t used) {
  file->raw_have -= used;
  memmove(file->raw, file->raw + used, file->raw_have);
}

// The bytes of a file read as it is: first those already read, then
// straight from the file.
static size_t read_as_is(TextFile* file, char* out) {
  size_t got = file->raw_have < file->piece ? file->raw_have : file->piece;
  memcpy(out, file->raw, got);
  drop_raw(file, got);
  return got + read_bytes(file, out + got, file->piece - got);
}

static size_t put_utf8(char* out, unsigned code_point) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | code_point >> 6);
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | code_point >> 12);
    out[1] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | code_point >> 18);
  out[1] = static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 4;
}

static const unsigned kReplacement = 0xFFFD;

// UTF-16 to UTF-8, while the piece has room. An unpaired surrogate and a
// lone last byte become U+FFFD; a unit or a high surrogate that the raw
// bytes end in waits for the bytes after it.
static size_t decode_utf16(TextFile* file, char* out, size_t* used) {
  const unsigned char* in = reinterpret_cast<unsigned char*>(file->raw);
  const size_t have = file->raw_have;
  const bool big_endian = file->encoding == kUtf16Be;
  auto unit_at = [&](size_t i) -> unsigned {
    return big_endian ? in[i] << 8 | in[i + 1] : in[i + 1] << 8 | in[i];
  };
  size_t i = 0, made = 0;
  while (made < file->piece && i < have) {
    if (have - i == 1) {
      if (!file->raw_ended) break;
      made += put_utf8(out + made, kReplacement);
      i += 1;
      continue;
    }
    unsigned unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (have - i < 4 && !file->raw_ended) break;
      unsigned low = have - i >= 4 ? unit_at(i + 2) : 0;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        made += put_utf8(out + made,
                         0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 4;
        continue;
      }
      unit = kReplacement;  // and the unit after it goes on its own
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      unit = kReplacement;
    }
    made += put_utf8(out + made, unit);
    i += 2;
  }
  *used = i;
  return made;
}

// The length of the UTF-8 sequence that text starts with: 0 when it is
// none (overlong forms and surrogates included), -1 when length bytes end
// before it does and it may still be one.
static int utf8_sequence(const unsigned char* text, size_t length) {
  Utf8Lead lead = utf8_lead(text[0]);
  int size = lead.length;
  if (size < 2) return 0;
  unsigned char low = lead.low, high = lead.high;
  for (int k = 1; k < size; k++) {
    if (static_cast<size_t>(k) >= length) return -1;
    if (text[k] < low || text[k] > high) return 0;
    low = 0x80;
    high = 0xBF;
  }
  return size;
}

// ASCII passes as it is, up to the first byte outside it: a valid UTF-8
// sequence there makes the file UTF-8, anything else makes it ANSI, from
// that byte on.
static size_t decode_undecided(TextFile* file, char* out, size_t* used) {
  const char* in = file->raw;
  size_t length = file->raw_have < file->piece ? file->raw_have : file->piece;
  size_t ascii = 0;
  for (uint64_t word; ascii + 8 <= length; ascii += 8) {
    memcpy(&word, in + ascii, 8);
    if (word & 0x8080808080808080u) break;
  }
  while (ascii < length && static_cast<unsigned char>(in[ascii]) < 0x80) {
    ascii++;
  }
  memcpy(out, in, ascii);
  *used = ascii;
  if (ascii == length || ascii == file->piece) return ascii;
  int sequence =
      utf8_sequence(reinterpret_cast<const unsigned char*>(in) + ascii,
                    file->raw_have - ascii);
  if (sequence < 0 && !file->raw_ended) return ascii;  // wait for the rest
  file->encoding = sequence > 0 ? kAsIs : kAnsi;
  return ascii;
}

// ANSI to UTF-8, in slices whose UTF-8 fits the piece.
static size_t decode_ansi(TextFile* file, char* out, size_t* used) {
  size_t take = file->piece / 3;
  if (take < 2) take = 2;  // a two-byte character, at the least
  if (take > file->raw_have) take = file->raw_have;
  size_t made = ansi_to_utf8(file->raw, take, out, used);
  if (*used == 0 && take == file->raw_have && file->raw_ended) {
    made = put_utf8(out, kReplacement);  // a lead byte that ends the file
    *used = take;
  }
  return made;
}

// Decodes raw bytes into the piece until it holds some text, or the file
// turns out to be read as it is, or it ends.
static size_t decode_piece(TextFile* file, char* out) {
  for (;;) {
    if (!file->raw_ended && file->raw_have < file->raw_size / 2) {
      fill_raw(file);
    }
    size_t used = 0, made = 0;
    switch (file->encoding) {
      case kUtf16Le:
      case kUtf16Be:
        made = decode_utf16(file, out, &used);
        break;
      case kUndecided:
        made = decode_undecided(file, out, &used);
        break;
      case kAnsi:
        made = decode_ansi(file, out, &used);
        break;
      case kAsIs:
        break;
    }
    drop_raw(file, used);
    if (made > 0 || file->encoding == kAsIs) return made;
    if (file->raw_ended && file->raw_have == 0) return 0;
    // Nothing whole yet: what waits needs the bytes after it.
    if (used == 0 && !file->raw_ended) fill_raw(file);
  }
}

char* piece_of(TextFile* file) { return file->buffer + file->carry; }

// How far past a NUL that ends the text a look for more than padding goes.
static const size_t kLookAhead = 1024 * 1024;

static bool holds_more_than_nul(const char* bytes, size_t length) {
  for (size_t i = 0; i < length; i++) {
    if (bytes[i] != '\0') return true;
  }
  return false;
}

static bool is_ascii_text(char byte) {
  return byte == '\t' || byte == '\n' || byte == '\r' ||
         (byte >= 0x20 && byte < 0x7F);
}

// Whether the NUL at piece[at] stands where UTF-16 of ASCII text has its
// zero bytes, as in a UTF-16 file saved without a byte-order mark:
// "t\0a\0" (little-endian) or "\0t\0a" (big-endian).
static bool looks_like_utf16(const char* piece, size_t at, size_t got) {
  bool little = at >= 1 && is_ascii_text(piece[at - 1]) && at + 2 < got &&
                is_ascii_text(piece[at + 1]) && piece[at + 2] == '\0';
  bool big = at + 3 < got && is_ascii_text(piece[at + 1]) &&
             piece[at + 2] == '\0' && is_ascii_text(piece[at + 3]);
  return little || big;
}

bool text_ended(const TextFile* file) { return file->ended; }

// The text ends at the first Ctrl-Z or NUL, as Windows' text mode delivers
// it, on every platform. CR LF pairs stay; the caller takes them as one
// line break.
char* read_piece(TextFile* file) {
  char* piece = piece_of(file);
  size_t got = file->encoding == kAsIs ? read_as_is(file, piece)
                                       : decode_piece(file, piece);
  // A short piece was the last: the file said it has ended.
  if (file->raw_ended && file->raw_have == 0) file->ended = true;

  size_t text = got;
  if (const void* ctrl_z = memchr(piece, 0x1A, text)) {
    text = static_cast<const char*>(ctrl_z) - piece;
  }
  if (const void* nul = memchr(piece, '\0', text)) {
    text = static_cast<const char*>(nul) - piece;
  }
  if (text < got) {
    file->ended = true;
    file->stop = piece[text];
    file->stop_in_utf16 =
        file->stop == '\0' && looks_like_utf16(piece, text, got);
    file->after_stop = holds_more_than_nul(piece + text + 1, got - text - 1) ||
                               holds_more_than_nul(file->raw, file->raw_have)
                           ? 1
                       : file->raw_ended ? 0
                                         : -1;
  }
  return piece + text;
}

bool text_stopped_early(TextFile* file, char* stop, bool* in_utf16) {
  if (!file->ended || file->after_stop == 0) return false;
  // Read on a while for a byte that is not NUL; an endless device of NULs
  // is padding as far as this looks.
  char more[4096];
  for (size_t looked = 0; file->after_stop < 0 && looked < kLookAhead;
       looked += sizeof more) {
    size_t got = read_bytes(file, more, sizeof more);
    if (holds_more_than_nul(more, got)) file->after_stop = 1;
    if (got < sizeof more) break;
  }
  if (file->after_stop < 0) file->after_stop = 0;
  *stop = file->stop;
  *in_utf16 = file->stop_in_utf16;
  return file->after_stop == 1;
}

// Opens the file handle (-1: memory, length bytes, instead).
static TextFile* open_source(Load* load, const char* path, int handle,
                             uint64_t size, const char* memory, size_t length,
                             size_t carry) {
  // A small file needs no more than its size.
  size_t piece = gPieceSize;
  if (size > 0 && size < piece) piece = static_cast<size_t>(size);

  TextFile* file = static_cast<TextFile*>(malloc(sizeof(TextFile)));
  if (!file) {
    if (handle >= 0) close_file(handle);
    run_err(load, "Could not allocate input file data.\n");
  }
  *file = {};
  file->load = load;
  file->file = handle;
  file->memory = memory;
  file->memory_left = length;
  file->path = path;
  file->next = load->open_texts;
  load->open_texts = file;

  // A byte-order mark at the start says how the rest is written. It is
  // none of the text: the first line starts after it.
  unsigned char start[3];
  size_t got = read_bytes(file, reinterpret_cast<char*>(start), sizeof start);
  Encoding encoding = converts_ansi_files() ? kUndecided : kAsIs;
  size_t mark = 0;
  if (got >= 2 && start[0] == 0xFF && start[1] == 0xFE) {
    encoding = kUtf16Le;
    mark = 2;
  } else if (got >= 2 && start[0] == 0xFE && start[1] == 0xFF) {
    encoding = kUtf16Be;
    mark = 2;
  } else if (got == 3 && start[0] == 0xEF && start[1] == 0xBB &&
             start[2] == 0xBF) {
    encoding = kAsIs;
    mark = 3;
  }

  size_t raw_size = encoding == kAsIs ? 0 : piece + kSlack;
  file->buffer = static_cast<char*>(malloc(carry + piece + kSlack + raw_size));
  if (!file->buffer) run_err(load, "Could not allocate input file data.\n");
  file->carry = carry;
  file->piece = piece;
  file->encoding = encoding;
  file->raw = raw_size ? file->buffer + carry + piece + kSlack : file->start;
  file->raw_size = raw_size ? raw_size : sizeof file->start;
  file->raw_have = got - mark;
  memcpy(file->raw, start + mark, file->raw_have);
  file->ended = file->raw_ended && file->raw_have == 0;
  return file;
}

TextFile* open_text(Load* load, const char* path, size_t carry) {
  uint64_t size = 0;
  int handle = open_file(path, &size);
  if (handle < 0) return nullptr;
  return open_source(load, path, handle, size, nullptr, 0, carry);
}

TextFile* open_text_bytes(Load* load, const char* path, const char* bytes,
                          size_t length, size_t carry) {
  return open_source(load, path, -1, length, bytes, length, carry);
}

void close_text(TextFile* file) {
  for (TextFile** link = &file->load->open_texts; *link;
       link = &(*link)->next) {
    if (*link == file) {
      *link = file->next;
      break;
    }
  }
  if (file->file >= 0) close_file(file->file);
  free(file->buffer);
  free(file);
}

void close_texts_until(Load* load, TextFile* until) {
  while (load->open_texts && load->open_texts != until) {
    close_text(load->open_texts);
  }
}

int open_text_count(const Load* load) {
  int count = 0;
  for (TextFile* file = load->open_texts; file; file = file->next) count++;
  return count;
}
