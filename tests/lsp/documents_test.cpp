#include "documents.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TextChange range_change(Position start, Position end, const char* text) {
  TextChange change;
  change.whole = false;
  change.start = start;
  change.end = end;
  change.text = text;
  return change;
}

}  // namespace

TEST(Documents, IncrementalChangesEditTheText) {
  const struct {
    const char* before;
    Position start, end;
    const char* text;
    const char* after;
  } kCases[] = {
      {"task a\n", {0, 6}, {0, 6}, "b", "task ab\n"},   // insert
      {"task a\n", {0, 0}, {0, 5}, "", "a\n"},          // delete
      {"a\nb\nc\n", {0, 1}, {2, 0}, "", "ac\n"},        // across lines
      {"a\r\nb", {0, 1}, {1, 0}, " ", "a b"},           // a CR LF break
      {"a\rb", {1, 0}, {1, 1}, "x\r\ny", "a\rx\r\ny"},  // after a lone CR
      {"ab\n", {0, 1}, {9, 9}, "", "a"},                // clamped end
      {"abc\n", {0, 2}, {0, 1}, "X", "aXc\n"},          // end before start
      {"", {0, 0}, {0, 0}, "task a", "task a"},         // into nothing
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.after);
    std::string text = c.before;
    TextChange change = range_change(c.start, c.end, c.text);
    apply_change(&text, &change, PositionEncoding::kUtf16);
    EXPECT_EQ(text, c.after);
  }
}

TEST(Documents, ChangesFollowOneAnotherInTheClientsEncoding) {
  // "x = \xF0\x9F\x98\x80 y": the emoji is columns 4-5 in UTF-16, bytes 4-7,
  // and the blank after it column 6.
  std::string text = "x = \xF0\x9F\x98\x80 y\n";
  TextChange after_emoji = range_change({0, 6}, {0, 7}, "z");
  apply_change(&text, &after_emoji, PositionEncoding::kUtf16);
  EXPECT_EQ(text, "x = \xF0\x9F\x98\x80zy\n");
  TextChange in_utf8 = range_change({0, 4}, {0, 8}, "");
  apply_change(&text, &in_utf8, PositionEncoding::kUtf8);
  EXPECT_EQ(text, "x = zy\n");
  TextChange whole;
  whole.text = "task all\n";
  apply_change(&text, &whole, PositionEncoding::kUtf8);
  EXPECT_EQ(text, "task all\n");
}

TEST(Documents, FileUrisArePaths) {
  constexpr auto kPosix = PathStyle::kPosix;
  constexpr auto kWindows = PathStyle::kWindows;
  const struct {
    const char* uri;
    PathStyle style;
    const char* path;  // nullptr: no local path
  } kCases[] = {
      {"file:///home/me/a%20b/x.tovi", kPosix, "/home/me/a b/x.tovi"},
      {"file:///%E2%82%AC/%23%25.tovi", kPosix, "/\xE2\x82\xAC/#%.tovi"},
      {"FILE://localhost/x", kPosix, "/x"},
      {"file:/x/y", kPosix, "/x/y"},
      {"file:///a%zz%4", kPosix, "/a%zz%4"},  // no escape: kept as written
      {"file:///x.tovi#frag", kPosix, "/x.tovi"},
      {"file://server/x", kPosix, nullptr},
      {"file:///a%00b", kPosix, nullptr},
      {"untitled:Untitled-1", kPosix, nullptr},
      {"file:", kPosix, nullptr},
      {"file:///c%3A/My%20Tasks/x.tovi", kWindows, "c:\\My Tasks\\x.tovi"},
      {"file:///C:/x/y.tovi", kWindows, "C:\\x\\y.tovi"},
      {"file://server/share/x.tovi", kWindows, "\\\\server\\share\\x.tovi"},
      {"file:///x/y", kWindows, "\\x\\y"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.uri);
    const std::optional<std::string> path = uri_to_path(c.uri, c.style);
    if (c.path) {
      ASSERT_TRUE(path.has_value());
      EXPECT_EQ(*path, c.path);
    } else {
      EXPECT_FALSE(path.has_value()) << *path;
    }
  }
}

TEST(Documents, PathsAreFileUrisThatReadBackAsThem) {
  const struct {
    const char* path;
    PathStyle style;
    const char* uri;
  } kCases[] = {
      {"/home/me/a b/x.tovi", PathStyle::kPosix,
       "file:///home/me/a%20b/x.tovi"},
      {"/t/#%?\xC3\xA9~_-.", PathStyle::kPosix,
       "file:///t/%23%25%3F%C3%A9~_-."},
      {"C:\\My Tasks\\x.tovi", PathStyle::kWindows,
       "file:///C:/My%20Tasks/x.tovi"},
      {"\\\\server\\share\\x", PathStyle::kWindows, "file://server/share/x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_to_uri(c.path, c.style), c.uri);
    EXPECT_EQ(uri_to_path(c.uri, c.style).value_or("(none)"), c.path);
  }
}

TEST(Documents, PathsCompareAsTheSystemSpellsThem) {
  EXPECT_TRUE(same_path("c:\\A\\b.tovi", "C:/a/B.TOVI", PathStyle::kWindows));
  EXPECT_FALSE(same_path("c:\\a\\b", "c:\\a\\c", PathStyle::kWindows));
  EXPECT_FALSE(same_path("/a/B", "/a/b", PathStyle::kPosix));
  EXPECT_FALSE(same_path("/a\\b", "/a/b", PathStyle::kPosix));

  EXPECT_EQ(resolve_path("/w", "sub/dir", PathStyle::kPosix), "/w/sub/dir");
  EXPECT_EQ(resolve_path("/w/", "sub", PathStyle::kPosix), "/w/sub");
  EXPECT_EQ(resolve_path("/w", "/abs", PathStyle::kPosix), "/abs");
  EXPECT_EQ(resolve_path("", "rel", PathStyle::kPosix), "rel");
  EXPECT_EQ(resolve_path("C:\\w", "sub", PathStyle::kWindows), "C:\\w\\sub");
  EXPECT_EQ(resolve_path("C:\\w", "D:\\x", PathStyle::kWindows), "D:\\x");
  EXPECT_EQ(resolve_path("C:\\w", "C:x", PathStyle::kWindows), "C:x");
}

TEST(Documents, AnOpenDocumentIsFoundByItsPath) {
  Workspace workspace;
  workspace.path_style = PathStyle::kWindows;
  Document document;
  document.uri = "file:///c%3A/w/inc.tovi";
  document.path = "c:\\w\\inc.tovi";
  workspace.documents[document.uri] = document;
  Document untitled;
  untitled.uri = "untitled:1";
  workspace.documents[untitled.uri] = untitled;

  const Document* found = find_document_by_path(workspace, "C:/W/inc.tovi");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->uri, document.uri);
  EXPECT_EQ(find_document_by_path(workspace, "c:\\w\\other.tovi"), nullptr);
  EXPECT_EQ(find_document_by_path(workspace, ""), nullptr);
}
