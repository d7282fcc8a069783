// documents.h: the workspace: the documents the client has open, with their
// text as edited so far, the folders they are read against, and file URIs
// as the paths they name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "positions.h"

// How the system spells a path: the server takes its own (streams.h's
// HOST_PATH_STYLE); the tests choose.
enum class PathStyle { kPosix, kWindows };

struct Document {
  std::string uri;   // as the client spelled it, for every message about it
  std::string path;  // the local file it names; empty for any other URI
  int64_t version = 0;
  std::string text;  // UTF-8, as the client sent it
  LineIndex lines;   // of text, as every change leaves it
};

struct Workspace {
  // The workspace folder (rootUri, else the first workspaceFolders entry),
  // as a path; empty when the client named none.
  std::string root;
  // Every workspace folder, as paths: the root first when there is one. A
  // document is read against the innermost that holds it.
  std::vector<std::string> folders;
  // The folder that initializationOptions.workingDirectory chose, made
  // absolute against root when it was relative; empty when none was chosen.
  std::string working_directory;
  // Open documents by URI, exactly as the client spelled it.
  std::map<std::string, Document> documents;
  PositionEncoding encoding = PositionEncoding::kUtf16;
  PathStyle path_style = PathStyle::kPosix;
  // What the client said it takes: hovers in Markdown (else plain text),
  // and document symbols as a hierarchy (else SymbolInformation).
  bool markdown_hover = true;
  bool hierarchical_symbols = true;
};

// One entry of didChange's contentChanges: the whole new text, or the text
// that replaces a range (LSP's TextDocumentContentChangeEvent).
struct TextChange {
  bool whole = true;
  Position start{0, 0};
  Position end{0, 0};
  std::string text;
};

// Applies a change to text, taking the change's text. A range is clamped as
// positions.h clamps positions; one whose end comes before its start is
// taken the other way round.
void apply_change(std::string* text, TextChange* change,
                  PositionEncoding encoding);
// The same for an open document, whose line index finds the range and is
// kept up to date.
void apply_change(Document* document, TextChange* change,
                  PositionEncoding encoding);
// Sets a document's text, and its line index with it.
void set_text(Document* document, std::string text);

// The path that a file: URI names, percent-decoding done. file:///c%3A/x
// and file:///C:/x are c:\x and C:\x in the Windows style, file://host/share
// is \\host\share there. None for another scheme, another host in the POSIX
// style, or a path that would hold a NUL.
std::optional<std::string> uri_to_path(std::string_view uri, PathStyle style);
// The file: URI of an absolute path: every byte but the unreserved ones,
// '/' and a drive letter's ':' percent-encoded; '\' is '/' in the Windows
// style.
std::string path_to_uri(std::string_view path, PathStyle style);

// Whether two paths name the same file as their spelling shows: in the
// Windows style letters match in either case and '/' matches '\'.
bool same_path(std::string_view a, std::string_view b, PathStyle style);
bool is_absolute_path(std::string_view path, PathStyle style);
// path when it is absolute, else path under folder.
std::string resolve_path(std::string_view folder, std::string_view path,
                         PathStyle style);

// The open document of a path (same_path), or null.
const Document* find_document_by_path(const Workspace& workspace,
                                      std::string_view path);
