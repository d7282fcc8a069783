#include "documents.h"

#include <utility>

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
  text.replace(start, end - start, change->text);
  document->lines.build(text);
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

std::string path_to_uri(std::string_view path, PathStyle style) {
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
    uri += '/';
    uri +=
        rest.substr(0, 2);  // the drive's ':' stays, as most clients write it
    rest.remove_prefix(2);
  }
  percent_encode(rest, &uri);
  return uri;
}

bool same_path(std::string_view a, std::string_view b, PathStyle style) {
  if (style == PathStyle::kPosix) return a == b;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (is_separator(a[i], style) && is_separator(b[i], style)) continue;
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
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
