// analysis.h: one analysis of an open document: a load of it through the
// program's own loader, in a load context of its own, with tovi --check's
// listener, going on past each line error; the files it read are asked of
// the server (open buffers first, then regular files on disk from the
// document's workspace folder), never of the process's working folder.
// What the load told is kept as an index for navigation, and its warnings
// and errors as diagnostics whose ranges are found once, at the analysis.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "documents.h"
#include "loader.h"

// A span of a line of a loaded file, in bytes of the line as read.
struct Place {
  int file;      // in Analysis::files
  int64_t line;  // from 1, as the loader counts
  int start, end;
};

struct IndexedTask {
  std::string name;
  Place header;
  int64_t last_line;               // of its body in the header's file
  std::vector<std::string> lines;  // its first few body lines
};

struct IndexedDefinition {
  std::string name, value;
  Place place;   // of the name
  bool in_body;  // a body line's: the line is a command's too
};

// A name used on a line: a $(NAME) reference (its whole span), or the task
// a call names.
struct Use {
  std::string name;
  Place place;
};

struct IndexedInclude {
  Place place;  // of the path
  int target;   // the file it loaded, -1 when it failed
};

// What the loader made of a line of the document itself, for the answers
// that show the whole text (tokens, folding): one for each line it told of.
struct LineMark {
  int64_t line;
  LineKind kind;
  Command command;  // a body line's, kCommandCount for none (or no body line)
  // The statement's or the command's keyword, where the line as read spells
  // it (not when expansion made it); start == end when there is none.
  int keyword_start, keyword_end;
  int text_start, cut;  // the line as read past its indentation, up to its
                        // comment
  int task;             // the task whose body holds it (tasks), or -1
};

// A cmd line that runs tovi, as read: a task it names may be renamed.
struct IndexedCommand {
  Place place;  // the line as read, up to its comment
  std::string text;
};

struct Diagnostic {
  int file;
  int64_t line;           // from 1; 0: no line of its own
  int64_t end_character;  // the line's end, as the client counts columns
  int severity;           // 1 error, 2 warning
  std::string message;
  std::string code = {};  // a warning's id in the table of traps
  // The edit that mends it, when it is mechanical: its columns of the line,
  // as the client counts them, and the text to write there.
  bool has_fix = false;
  bool safe_fix = false;  // one of the fixes made all at once
  int64_t fix_start = 0, fix_end = 0;
  std::string fix_text = {};
};

// How a file of the analysis is had from the server: reads that the
// server makes on the loader's behalf, with their limits.
constexpr uint64_t kMaxIncludedFileSize = 64 << 20;

struct Analysis {
  std::string uri;  // the document's
  int64_t version = 0;
  uint64_t number = 0;    // set by its keeper, one a new analysis
  std::string folder;     // where its relative paths start
  std::string main_path;  // the document's, as the loader was given it
  // Absolute paths; 0 is the document (its path, or its URI when it has
  // none).
  std::vector<std::string> files;
  // Every file the load asked for, read or not, as an absolute path: a
  // change to any of them may change what the analysis says.
  std::vector<std::string> depends;
  // The lines of the load that name something, as read, by (file, line).
  std::map<std::pair<int, int64_t>, std::string> lines;
  std::vector<IndexedTask> tasks;              // in table order
  std::vector<IndexedDefinition> definitions;  // in table order
  std::vector<Use> references, calls;
  std::vector<IndexedInclude> includes;
  std::vector<LineMark> marks;  // of the document's own lines, in order
  std::vector<IndexedCommand> commands;
  std::vector<Diagnostic> diagnostics;  // in the order of the report
};

// The folder a document's relative paths start from: the chosen working
// folder, else the innermost workspace folder that holds it (the first for
// a document that is no file), else its own folder.
std::string folder_of(const Workspace& workspace, const Document& document);

// Loads the document and everything it includes. Never throws: a failure of
// the server's own (no memory) ends the analysis with a diagnostic that
// says so (nullptr when not even that could be had), and leaves nothing
// behind for the next one.
std::unique_ptr<Analysis> analyse(const Workspace& workspace,
                                  const Document& document);

// The path of a place's file, as a run from the analysis's folder names
// it: relative when it lies inside.
std::string path_from(const std::string& folder, const std::string& path,
                      PathStyle style);

// The document in tovi --fmt's layout, through the same formatter, its
// includes read as an analysis reads them: true with *formatted when the
// layout changes it (proven to load as before); false when it is in the
// layout already (*why empty) or is left as it is (*why says why).
bool format_document(const Workspace& workspace, const Document& document,
                     std::string* formatted, std::string* why);
