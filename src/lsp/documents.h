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

// How a client spells a drive in its file: URIs: VS Code writes
// file:///c%3A/x, most other clients file:///C:/x.
struct DriveSpelling {
  bool colon_escaped = false;
  enum class Letter { kAsIs, kLower, kUpper } letter = Letter::kAsIs;
};
// The file: URI of an absolute path: every byte but the unreserved ones and
// '/' percent-encoded, a drive spelt as spelling says; '\' is '/' in the
// Windows style.
std::string path_to_uri(std::string_view path, PathStyle style,
                        DriveSpelling spelling = {});
// The URI that the client knows path by: the one it opened path's document
// with, else one spelt as the client spells its others (the open documents'
// URIs, else the workspace folder's drive letter).
std::string client_uri(const Workspace& workspace, std::string_view path);

// Whether two paths name the same file as their spelling shows, once both
// are normal (normal_path): in the Windows style letters match in either
// case and '/' matches '\'.
bool same_path(std::string_view a, std::string_view b, PathStyle style);
bool is_absolute_path(std::string_view path, PathStyle style);
// path when it is absolute, else path under folder.
std::string resolve_path(std::string_view folder, std::string_view path,
                         PathStyle style);

// Paths are UTF-8 here, worked on as text: on Windows std::filesystem::path
// reads a std::string in the narrow code page, not as UTF-8, and mangles
// every name outside ASCII.
//
// path with each run of separators made one, in the style's own ('\' in the
// Windows style), each '.' taken out and each '..' taken out with the name
// before it, as std::filesystem's lexically_normal does: "C:/w/./a/../x"
// is "C:\w\x". A '..' above the root goes; a relative path keeps its
// leading ones. A trailing separator goes too, but the root's.
std::string normal_path(std::string_view path, PathStyle style);
// The folder that holds path: "C:\w" for "C:\w\x.tovi", "/" for "/x";
// "" for a single name.
std::string parent_folder(std::string_view path, PathStyle style);
// Where path lies inside folder, as a path from folder ("sub\x.tovi" for
// "C:\w\sub\x.tovi" in "c:/W"), both made normal first; none when it
// lies elsewhere or is folder itself.
std::optional<std::string> relative_path(std::string_view folder,
                                         std::string_view path,
                                         PathStyle style);

// The open document of a path (same_path), or null.
const Document* find_document_by_path(const Workspace& workspace,
                                      std::string_view path);
