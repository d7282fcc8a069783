// format.h: tovi --fmt: a task file in its canonical layout, proven to load
// as it did before anything is written, written safely, and what it would
// change as a unified diff.
// Owns nothing process-wide: each call keeps its own loads and buffers.
//
// The layout, line by line (the loader decides what each line is):
//
//   task header        at the left margin, "task NAME": one blank after the
//                      keyword; the name as it stands, its trailing blanks
//                      too (they are part of it)
//   body line          indented by four spaces, the rest as it stands (the
//                      loader stores it with its blanks); a definition in a
//                      body as a definition below
//   NAME = VALUE       at the left margin, one blank either side of the
//                      first '='; the value's trailing blanks are kept
//   include PATH       at the left margin, one blank after the keyword, no
//                      trailing blanks
//   comment line       at the left margin, or indented by four spaces when
//                      it was indented inside a task body
//   other lines        at the left margin, or by four spaces if indented,
//                      without trailing blanks
//   blank lines        a run of them as one; none at the start or the end
//                      of the file; one before a task header that follows
//                      a line other than a comment
//   trailing comment   word for word; one blank before it where the loader
//                      drops the blanks, as they stand where it keeps them
//
// A line that the loader cuts (longer than LINE_SIZE - 1 bytes), or would
// cut once formatted, is left as it is; so is a line whose leading VT or FF
// ends a task body. Each line keeps its line break (LF, CR LF or CR), the
// file its byte-order mark and encoding (UTF-8, UTF-16), and the last line
// gets a line break when it has none. Whatever follows a NUL or a Ctrl-Z
// that ends the text is kept byte for byte. Included files are loaded, as a
// run loads them, but not formatted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loader.h"

// Bytes from malloc.
struct FormatBuffer {
  char* bytes;
  size_t length;
  size_t room;
};
void free_format_buffer(FormatBuffer* buffer);

enum FormatOutcome {
  kFormatUnchanged,  // already in the layout: nothing is written
  kFormatChanged,    // formatted, and the formatted text loads as the old
  kFormatLoadError,  // the text does not load (failure says why): left as is
  kFormatNotProven,  // the formatted text would load differently, or not at
                     // all (message says how): left as it was
  kFormatFailed,     // a read, a write or memory failed (message): left as
                     // it was
};

struct FormatReport {
  FormatOutcome outcome;
  LoadFailure failure;  // kFormatLoadError
  char* message;        // kFormatNotProven and kFormatFailed, from malloc
};
void free_format_report(FormatReport* report);

// Formats text, length bytes named path, in memory. On kFormatChanged,
// *formatted holds the new text (the caller frees it); on every other
// outcome it is left empty. includes opens the included files (nullptr: as
// a run does, by the path as written).
FormatOutcome format_text(const char* path, const char* text, size_t length,
                          Resolver* includes, FormatBuffer* formatted,
                          FormatReport* report);

// Formats the file at path in place: the new text is written beside it,
// loaded and compared, and only then renamed over it, with the file's
// permissions; a symbolic link is followed and stays a link. Memory does not
// grow with the file. Nothing is written when nothing changes, so an
// unwritable file that is already in the layout is no error.
FormatOutcome format_file(const char* path, Resolver* includes,
                          FormatReport* report);

// Whether new_text loads as old_text does, both named path: kFormatChanged
// when it does (new_text may take old_text's place), kFormatNotProven with
// the first difference when it does not, kFormatLoadError when old_text
// does not load. Line numbers and empty body lines aside, the loads must
// hold the same tasks with the same body lines, the same variables with
// the same values, the same includes, and the same kind of line in the same
// order, blank lines aside. For an editor's edits made by other means too.
FormatOutcome prove_formatting(const char* path, const char* old_text,
                               size_t old_length, const char* new_text,
                               size_t new_length, Resolver* includes,
                               FormatReport* report);

// A file's whole text, for format_text: false with *reason (strerror's) when
// it cannot be read.
bool read_whole_file(const char* path, FormatBuffer* text, const char** reason);

// Appends to *diff the unified diff (three lines of context, "--- a/NAME"
// and "+++ b/NAME" headers) that turns old_text into new_text; nothing when
// they are equal. Lines end at LF. false when no memory was had.
bool unified_diff(const char* name, const char* old_text, size_t old_length,
                  const char* new_text, size_t new_length, FormatBuffer* diff);

// What a line of the command says of one file's outcome, without its final
// "\n" ("PATH:LINE: error: MESSAGE" for a load error), from malloc; nullptr
// for kFormatUnchanged and kFormatChanged, or when no memory was had.
char* format_outcome_message(const char* path, const FormatReport& report);

// tovi --fmt [--check] FILE... | tovi --fmt [--check] -
// argv[first] on are the arguments after --fmt. Rewrites each file in
// place; with --check changes nothing and prints the diff of what it would
// change; "-" formats standard input to standard output. Messages go to
// standard error, one per file that is left as it was. Returns 0 when every
// file is (now) in the layout, 1 when --check found one that is not or when
// one would load differently, and -1 for a load error, a failed read or
// write, or bad arguments (the worst of the files).
int format_command(int argc, char** argv, int first);
