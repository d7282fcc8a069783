// reader.h: task files as UTF-8 text, read in pieces.
// Opens a task file, skips its byte-order mark, decodes UTF-16 and, where
// the platform converts them, files in the system's ANSI code page, and
// hands the text over one piece at a time, so that memory does not grow
// with the file. The text ends where the file does, or at its first NUL or
// Ctrl-Z. A read that fails ends the run ("error: Couldn't read PATH:
// REASON"): a file is never taken for shorter than it is.
// Keeps a load's files being read (Load::open_texts); no other unit
// touches them.
#pragma once

#include <cstddef>

#include "load.h"

// A file is read in pieces of at most this many bytes.
constexpr size_t kMaxPieceSize = 1024 * 1024;

struct TextFile;

// Opens path for reading, nullptr when it cannot be opened (a directory
// cannot). Each piece is read behind carry bytes of room that are the
// caller's, for the start of a line that the piece before did not finish.
// path is kept for the read error's message: it must outlive the file.
TextFile* open_text(Load* load, const char* path, size_t carry);
// The same for bytes that are not read from a file (an editor's buffer
// that is not saved yet, or a file its caller read): they must last until
// the file is closed. path names them in messages.
TextFile* open_text_bytes(Load* load, const char* path, const char* bytes,
                          size_t length, size_t carry);
// Where every piece starts; the carry room lies just before it.
char* piece_of(TextFile* file);
// Reads the next piece of text to piece_of(file) and returns where it
// ends. A piece may be empty only when the text has ended.
char* read_piece(TextFile* file);
// Whether the text has ended: the next read_piece gives nothing.
bool text_ended(const TextFile* file);
// Whether the text ended at a NUL or a Ctrl-Z that more bytes follow, other
// than NUL padding; *stop is that byte, and *in_utf16 says whether the
// bytes around a NUL look like UTF-16 without a byte-order mark. May read
// on to find out.
bool text_stopped_early(TextFile* file, char* stop, bool* in_utf16);
void close_text(TextFile* file);
// Closes the load's files opened after until (nullptr: every one), as
// when a load or an include is cut short.
void close_texts_until(Load* load, TextFile* until);
// How many files the load has open.
int open_text_count(const Load* load);

// Sets the bytes each read asks for (0: the default). Tests make it tiny so
// that lines, CR LF pairs and escapes fall across pieces.
void set_read_piece_size(size_t size);
