#include "documents.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ascii.h"

namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower_ascii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A '%' not followed by two hex digits stays as it is: some clients leave
// a lone '%' in a path unencoded.
std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(text[i + 1]) * 16 +
                                   hex_value(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

bool is_unreserved(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void percent_encode(std::string_view text, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    if (is_unreserved(c) || c == '/') {
      *out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      *out += '%';
      *out += kHex[byte >> 4];
      *out += kHex[byte & 0xF];
    }
  }
}

// "C:" at the start of a path.
bool starts_with_drive(std::string_view path) {
  return path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':';
}

bool is_separator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

// The length of the name that starts an absolute path before its names: a
// drive ("C:") or a UNC path's host and share (\\host\share) in the
// Windows style, nothing in the POSIX style.
size_t root_name_length(std::string_view path, PathStyle style) {
  if (style == PathStyle::kPosix) return 0;
  if (starts_with_drive(path)) return 2;
  if (path.size() < 3 || !is_separator(path[0], style) ||
      !is_separator(path[1], style) || is_separator(path[2], style)) {
    return 0;
  }
  size_t end = 2;
  while (end < path.size() && !is_separator(path[end], style)) end++;
  if (end < path.size()) end++;
  while (end < path.size() && !is_separator(path[end], style)) end++;
  return end;
}

// The paths' letters compared as same_path compares them, the paths as
// they are.
bool same_spelling(std::string_view a, std::string_view b, PathStyle style) {
  if (style == PathStyle::kPosix) return a == b;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (is_separator(a[i], style) && is_separator(b[i], style)) continue;
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

// The drive letter of a file: URI (file:///C:/x, file:///c%3A/x,
// file://localhost/C:/x) and how the URI spells the drive; 0 when it names
// none.
char drive_in_uri(std::string_view uri, DriveSpelling* spelling) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size() ||
      !equal_ignoring_case(uri.substr(0, kScheme.size()), kScheme)) {
    return 0;
  }
  std::string_view rest = uri.substr(kScheme.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return 0;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !equal_ignoring_case(host, "localhost")) return 0;
  rest.remove_prefix(slash + 1);
  if (rest.empty() || !is_ascii_letter(rest[0])) return 0;
  const size_t colon = rest.substr(1, 1) == ":"                        ? 1
                       : equal_ignoring_case(rest.substr(1, 3), "%3A") ? 3
                                                                       : 0;
  if (colon == 0 || (rest.size() > 1 + colon && rest[1 + colon] != '/')) {
    return 0;
  }
  spelling->colon_escaped = colon == 3;
  spelling->letter = rest[0] >= 'a' ? DriveSpelling::Letter::kLower
                                    : DriveSpelling::Letter::kUpper;
  return rest[0];
}

// How the client spells the drive of path: as in the URI of an open
// document on the same drive, else of any open document, else with the
// letter of the workspace folder. As the path has it when nothing tells.
DriveSpelling client_drive_spelling(const Workspace& workspace,
                                    std::string_view path) {
  DriveSpelling spelling;
  if (workspace.path_style != PathStyle::kWindows || !starts_with_drive(path)) {
    return spelling;
  }
  bool found = false;
  for (const auto& entry : workspace.documents) {
    DriveSpelling seen;
    const char letter = drive_in_uri(entry.first, &seen);
    if (letter == 0) continue;
    if (lower_ascii(letter) == lower_ascii(path[0])) return seen;
    if (!found) spelling = seen;
    found = true;
  }
  if (!found && starts_with_drive(workspace.root)) {
    spelling.letter = workspace.root[0] >= 'a' ? DriveSpelling::Letter::kLower
                                               : DriveSpelling::Letter::kUpper;
  }
  return spelling;
}

}  // namespace

void apply_change(std::string* text, TextChange* change,
                  PositionEncoding encoding) {
  if (change->whole) {
    *text = std::move(change->text);
    return;
  }
  size_t start = position_to_offset(*text, change->start, encoding);
  size_t end = position_to_offset(*text, change->end, encoding);
  if (end < start) std::swap(start, end);
  text->replace(start, end - start, change->text);
}

void set_text(Document* document, std::string text) {
  document->text = std::move(text);
  // Room to grow: the first keystrokes into a large buffer would otherwise
  // each move it whole into fresh memory.
  document->text.reserve(document->text.size() + document->text.size() / 16 +
                         4096);
  document->lines.build(document->text);
}

void apply_change(Document* document, TextChange* change,
                  PositionEncoding encoding) {
  if (change->whole) {
    set_text(document, std::move(change->text));
    return;
  }
  std::string& text = document->text;
  size_t start = document->lines.offset(text, change->start, encoding);
  size_t end = document->lines.offset(text, change->end, encoding);
  if (end < start) std::swap(start, end);
  // A change that neither takes nor brings a line break (most keystrokes)
  // moves the lines after it and changes no other: the index follows it
  // without reading the text again. (No offset falls inside a CR LF pair.)
  auto has_break = [](std::string_view bytes) {
    return bytes.find_first_of("\r\n") != std::string_view::npos;
  };
  const bool same_lines =
      !has_break(change->text) &&
      !has_break(std::string_view(text).substr(start, end - start));
  text.replace(start, end - start, change->text);
  // A lone CR just before the change and an LF just after it that the
  // change brings together become one line break.
  const size_t past = start + change->text.size();
  const bool joined = start > 0 && text[start - 1] == '\r' &&
                      past < text.size() && text[past] == '\n';
  if (!same_lines || joined) {
    document->lines.build(text);
    return;
  }
  std::vector<size_t>& starts = document->lines.starts;
  const auto after = std::upper_bound(starts.begin(), starts.end(), start);
  const size_t removed = end - start, added = change->text.size();
  for (auto it = after; it != starts.end(); ++it) *it = *it + added - removed;
}

std::optional<std::string> uri_to_path(std::string_view uri, PathStyle style) {
  constexpr std::string_view kScheme = "file:";
  if (uri.size() < kScheme.size() ||
      !equal_ignoring_case(uri.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  std::string_view rest = uri.substr(kScheme.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string_view authority;
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view()
                                           : rest.substr(slash);
  }
  std::string path = percent_decode(rest);
  const std::string host = percent_decode(authority);
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos ||
      host.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  const bool local = host.empty() || equal_ignoring_case(host, "localhost");
  if (style == PathStyle::kPosix) {
    if (!local) return std::nullopt;
    return path;
  }
  if (local && starts_with_drive(std::string_view(path).substr(1))) {
    path.erase(0, 1);
  } else if (!local) {
    path = "//" + host + path;  // a UNC path: \\host\share\...
  }
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string path_to_uri(std::string_view path, PathStyle style,
                        DriveSpelling spelling) {
  std::string uri = "file://";
  if (style == PathStyle::kPosix) {
    percent_encode(path, &uri);
    return uri;
  }
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::string_view rest = slashed;
  if (rest.substr(0, 2) == "//") {
    // \\host\share\x: the host is the URI's authority.
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    percent_encode(rest.substr(0, slash), &uri);
    rest = slash == std::string_view::npos ? std::string_view()
                                           : rest.substr(slash);
  } else if (starts_with_drive(rest)) {
    char letter = rest[0];
    if (spelling.letter == DriveSpelling::Letter::kLower) {
      letter = lower_ascii(letter);
    } else if (spelling.letter == DriveSpelling::Letter::kUpper) {
      letter = static_cast<char>(lower_ascii(letter) - 'a' + 'A');
    }
    uri += '/';
    uri += letter;
    uri += spelling.colon_escaped ? "%3A" : ":";
    rest.remove_prefix(2);
  }
  percent_encode(rest, &uri);
  return uri;
}

std::string client_uri(const Workspace& workspace, std::string_view path) {
  if (const Document* document = find_document_by_path(workspace, path)) {
    return document->uri;
  }
  return path_to_uri(path, workspace.path_style,
                     client_drive_spelling(workspace, path));
}

bool same_path(std::string_view a, std::string_view b, PathStyle style) {
  return same_spelling(normal_path(a, style), normal_path(b, style), style);
}

bool is_absolute_path(std::string_view path, PathStyle style) {
  if (path.empty()) return false;
  if (is_separator(path[0], style)) return true;
  return style == PathStyle::kWindows && starts_with_drive(path);
}

std::string resolve_path(std::string_view folder, std::string_view path,
                         PathStyle style) {
  if (is_absolute_path(path, style) || folder.empty()) return std::string(path);
  std::string joined(folder);
  if (!is_separator(joined.back(), style)) {
    joined += style == PathStyle::kWindows ? '\\' : '/';
  }
  joined += path;
  return joined;
}

std::string normal_path(std::string_view path, PathStyle style) {
  if (path.empty()) return "";
  const char separator = style == PathStyle::kWindows ? '\\' : '/';
  const size_t root = root_name_length(path, style);
  std::string normal(path.substr(0, root));
  // A UNC path's share is a root of its own, as a drive followed by '\' is
  // (a drive's name is 2 bytes).
  const bool unc = root > 2;
  std::string_view rest = path.substr(root);
  const bool rooted = unc || (!rest.empty() && is_separator(rest[0], style));
  for (char& c : normal) {
    if (is_separator(c, style)) c = separator;
  }
  if (rooted) normal += separator;
  std::vector<std::string_view> names;
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end], style)) end++;
    const std::string_view name = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!names.empty() && names.back() != "..") {
        names.pop_back();
        continue;
      }
      if (rooted) continue;  // the root is its own parent
    }
    names.push_back(name);
  }
  for (size_t i = 0; i < names.size(); i++) {
    if (i > 0) normal += separator;
    normal += names[i];
  }
  return normal.empty() ? "." : normal;
}

std::string parent_folder(std::string_view path, PathStyle style) {
  std::string normal = normal_path(path, style);
  const size_t root = root_name_length(normal, style);
  size_t cut = normal.size();
  while (cut > root && !is_separator(normal[cut - 1], style)) cut--;
  // The separator before the last name goes, but the root's.
  if (cut > root + 1) cut--;
  normal.resize(cut);
  return normal;
}

std::optional<std::string> relative_path(std::string_view folder,
                                         std::string_view path,
                                         PathStyle style) {
  const std::string base = normal_path(folder, style);
  const std::string full = normal_path(path, style);
  if (base.empty() || full.size() <= base.size() ||
      !same_spelling(std::string_view(full).substr(0, base.size()), base,
                     style)) {
    return std::nullopt;
  }
  // A root ends in its separator; any other folder is followed by one.
  size_t from = base.size();
  if (!is_separator(base.back(), style)) {
    if (!is_separator(full[from], style)) return std::nullopt;
    from++;
  }
  if (from >= full.size()) return std::nullopt;
  return full.substr(from);
}

const Document* find_document_by_path(const Workspace& workspace,
                                      std::string_view path) {
  for (const auto& entry : workspace.documents) {
    const Document& document = entry.second;
    if (!document.path.empty() &&
        same_path(document.path, path, workspace.path_style)) {
      return &document;
    }
  }
  return nullptr;
}
