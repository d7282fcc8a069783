/*
 * Checks the text and path handling that a language server needs before it can analyse a document,
 * mostly through tables of inputs and expected results. One part applies changes to a text by line
 * and column, in UTF-16 or UTF-8 units, and compares the text and the index of line starts. The
 * other turns file URIs into paths and back, makes paths normal, compares and joins them, and
 * looks up open documents by them. The path style is passed in or set on the workspace, so Windows
 * and POSIX rules are both tested whatever the host is.
 */
#include "documents.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TextChange range_change(Position start, Position end, const char* text) {
  TextChange change;
  // A change left as constructed replaces the whole text, as the last step of
  // ChangesFollowOneAnotherInTheClientsEncoding relies on. The flag must be cleared for start and
  // end to count.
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
  // Two cases fix what happens to odd ranges. In "ab\n" the end {9, 9} becomes the end of the
  // text, so "b\n" goes and "a" is left. In "abc\n" the ends 2 and 1 are taken as the span from 1
  // to 2, so X replaces "b"; a plain insertion at 2 would give "abXc\n".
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
  // The same emoji is now counted in bytes, 4 up to 8. Read as UTF-16, those columns would also
  // take "zy" and leave "x = \n", so a mixed-up encoding shows in the result.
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
  // The host decides between some cases: localhost or none gives a local path, while another host
  // gives none under POSIX and a \\server\share path under Windows. An escaped NUL makes the whole
  // URI unusable, but a malformed escape is only kept as text.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.uri);
    const std::optional<std::string> path = uri_to_path(c.uri, c.style);
    if (c.path) {
      ASSERT_TRUE(path.has_value());
      EXPECT_EQ(*path, c.path);
    } else {
      // The streamed value is evaluated only when the expectation fails, which is just when there
      // is a path to dereference.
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
      // Names outside ASCII are percent-encoded UTF-8, byte by byte.
      {"C:\\Users\\Zo\xC3\xAB\\\xC3\xBCn\xC3\xAF.tovi", PathStyle::kWindows,
       "file:///C:/Users/Zo%C3%AB/%C3%BCn%C3%AF.tovi"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    // With no spelling given, the drive letter keeps its case and the colon stays plain. In the
    // second case "#", "%" and "?" must be escaped, since written bare they would read as a
    // fragment, an escape or a query.
    EXPECT_EQ(path_to_uri(c.path, c.style), c.uri);
    EXPECT_EQ(uri_to_path(c.uri, c.style).value_or("(none)"), c.path);
  }
}

TEST(Documents, ADriveIsSpeltAsTheClientSpellsIt) {
  const char* path = "c:\\Users\\Zo\xC3\xAB\\lib\\x.tovi";
  const struct {
    DriveSpelling spelling;
    const char* uri;
  } kCases[] = {
      {{}, "file:///c:/Users/Zo%C3%AB/lib/x.tovi"},
      {{true, DriveSpelling::Letter::kLower},
       "file:///c%3A/Users/Zo%C3%AB/lib/x.tovi"},
      {{false, DriveSpelling::Letter::kUpper},
       "file:///C:/Users/Zo%C3%AB/lib/x.tovi"},
  };
  // An empty spelling keeps the path's own "c:". The flag turns the colon into %3A, and the letter
  // setting forces the case, so kUpper makes "C:" of it.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(path_to_uri(path, PathStyle::kWindows, c.spelling), c.uri);
    // The kUpper URI reads back as "C:\..." while the path has "c:", so the two are compared as
    // paths and not as strings.
    EXPECT_TRUE(same_path(uri_to_path(c.uri, PathStyle::kWindows).value(), path,
                          PathStyle::kWindows));
  }
}

TEST(Documents, PathsAreMadeNormalAsText) {
  constexpr auto kPosix = PathStyle::kPosix;
  constexpr auto kWindows = PathStyle::kWindows;
  const struct {
    const char* path;
    PathStyle style;
    const char* normal;
    const char* parent;
  } kCases[] = {
      {"C:/w/./lib/../x.tovi", kWindows, "C:\\w\\x.tovi", "C:\\w"},
      {"c:\\w\\\\lib\\", kWindows, "c:\\w\\lib", "c:\\w"},
      {"C:\\x", kWindows, "C:\\x", "C:\\"},
      {"C:\\..\\..", kWindows, "C:\\", "C:\\"},  // nothing above the root
      // Relative to the current folder of drive C:.
      {"C:a\\..\\..\\b", kWindows, "C:..\\b", "C:.."},
      {"//host/share/../x", kWindows, "\\\\host\\share\\x",
       "\\\\host\\share\\"},
      {"C:\\Zo\xC3\xAB/lib/\xC3\xBCn\xC3\xAF.tovi", kWindows,
       "C:\\Zo\xC3\xAB\\lib\\\xC3\xBCn\xC3\xAF.tovi", "C:\\Zo\xC3\xAB\\lib"},
      {"/a//b/../../../c", kPosix, "/c", "/"},
      {"../a/./b/", kPosix, "../a/b", "../a"},
      {"/w/a\\..", kPosix, "/w/a\\..", "/w"},  // '\' is no separator
      {"./", kPosix, ".", ""},
      {"x", kPosix, "x", ""},
  };
  // A ".." cancels the name before it, and what is left over depends on the root. "C:\..\.." drops
  // both, but in "C:a\..\..\b" the first cancels "a" and the second must stay, giving "C:..\b",
  // because the drive's current folder is not known here. For "//host/share/../x" the share is
  // part of the root, so ".." cannot remove it.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(normal_path(c.path, c.style), c.normal);
    // The parent is asked of the path as written, so it has to be made normal first: cutting
    // "C:/w/./lib/../x.tovi" at its last separator would give "C:/w/./lib/.." instead of "C:\w". A
    // root is its own parent, and a single relative name has an empty one.
    EXPECT_EQ(parent_folder(c.path, c.style), c.parent);
  }
}

TEST(Documents, APathInsideAFolderIsRelativeToIt) {
  constexpr auto kPosix = PathStyle::kPosix;
  constexpr auto kWindows = PathStyle::kWindows;
  const struct {
    const char* folder;
    const char* path;
    PathStyle style;
    const char* relative;  // nullptr: not inside
  } kCases[] = {
      {"c:/W", "C:\\w\\sub\\x.tovi", kWindows, "sub\\x.tovi"},
      {"C:\\w\\", "C:/w/./x.tovi", kWindows, "x.tovi"},
      {"C:\\", "c:\\x", kWindows, "x"},
      {"C:\\Zo\xC3\xAB", "c:\\Zo\xC3\xAB\\\xC3\xBC.tovi", kWindows,
       "\xC3\xBC.tovi"},
      {"C:\\w", "C:\\wx\\y", kWindows, nullptr},
      {"C:\\w", "C:\\w\\..\\x", kWindows, nullptr},
      {"C:\\w", "D:\\w\\x", kWindows, nullptr},
      {"C:\\w", "C:\\w", kWindows, nullptr},
      {"/w", "/w/a/../b", kPosix, "b"},
      {"/", "/a", kPosix, "a"},
      {"/w", "/W/b", kPosix, nullptr},
      {"", "/a", kPosix, nullptr},
  };
  // The folder must match up to a separator, or "C:\wx\y" would count as inside "C:\w". Both sides
  // are made normal before that, which puts "C:\w\..\x" outside. A folder is not inside itself,
  // and an empty folder holds nothing.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.path);
    const std::optional<std::string> relative =
        relative_path(c.folder, c.path, c.style);
    if (c.relative) {
      EXPECT_EQ(relative.value_or("(none)"), c.relative);
    } else {
      EXPECT_FALSE(relative.has_value()) << *relative;
    }
  }
}

TEST(Documents, PathsCompareAsTheSystemSpellsThem) {
  EXPECT_TRUE(same_path("c:\\A\\b.tovi", "C:/a/B.TOVI", PathStyle::kWindows));
  EXPECT_TRUE(same_path("c:\\w\\.\\a", "C:/w//lib/../a", PathStyle::kWindows));
  EXPECT_FALSE(same_path("c:\\a\\b", "c:\\a\\c", PathStyle::kWindows));
  EXPECT_FALSE(same_path("/a/B", "/a/b", PathStyle::kPosix));
  EXPECT_FALSE(same_path("/a\\b", "/a/b", PathStyle::kPosix));

  EXPECT_EQ(resolve_path("/w", "sub/dir", PathStyle::kPosix), "/w/sub/dir");
  EXPECT_EQ(resolve_path("/w/", "sub", PathStyle::kPosix), "/w/sub");
  EXPECT_EQ(resolve_path("/w", "/abs", PathStyle::kPosix), "/abs");
  // With no base folder the relative path comes back unchanged, without a leading separator that
  // would make it absolute.
  EXPECT_EQ(resolve_path("", "rel", PathStyle::kPosix), "rel");
  EXPECT_EQ(resolve_path("C:\\w", "sub", PathStyle::kWindows), "C:\\w\\sub");
  EXPECT_EQ(resolve_path("C:\\w", "D:\\x", PathStyle::kWindows), "D:\\x");
  // "C:x" names a drive, so it is not joined to the folder even though it is relative to that
  // drive's current folder.
  EXPECT_EQ(resolve_path("C:\\w", "C:x", PathStyle::kWindows), "C:x");
}

TEST(Documents, AnOpenDocumentIsFoundByItsPath) {
  Workspace workspace;
  workspace.path_style = PathStyle::kWindows;
  Document document;
  document.uri = "file:///c%3A/w/inc.tovi";
  document.path = "c:\\w\\inc.tovi";
  workspace.documents[document.uri] = document;
  // This document has no path set, which gives the lookup of an empty path below something it
  // could wrongly match.
  Document untitled;
  untitled.uri = "untitled:1";
  workspace.documents[untitled.uri] = untitled;

  // The map is keyed by URI, and neither spelling equals the stored path, so the lookup has to
  // compare paths by the Windows rules.
  for (const char* path : {"C:/W/inc.tovi", "c:\\w\\lib\\..\\inc.tovi"}) {
    SCOPED_TRACE(path);
    const Document* found = find_document_by_path(workspace, path);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->uri, document.uri);
  }
  EXPECT_EQ(find_document_by_path(workspace, "c:\\w\\other.tovi"), nullptr);
  EXPECT_EQ(find_document_by_path(workspace, ""), nullptr);
}

// A client's own URIs come back as it wrote them, and a file it has not
// opened gets a URI spelt as its others: VS Code's lower-case drive and
// escaped colon, where a path made from an include line has neither.
TEST(Documents, TheServerSpeaksOfFilesAsTheClientDoes) {
  Workspace workspace;
  workspace.path_style = PathStyle::kWindows;
  workspace.root = "c:\\Users\\Zo\xC3\xAB";
  // No document is open yet, and the expected letter is the lower-case one of the root, not the
  // "C:" of the path.
  EXPECT_EQ(client_uri(workspace, "C:\\x\\a.tovi"), "file:///c:/x/a.tovi");

  Document other;
  other.uri = "file:///d%3a/x/other.tovi";  // another drive
  other.path = "d:\\x\\other.tovi";
  workspace.documents[other.uri] = other;
  // The style is learnt from the document on drive d: a lower-case letter and an escaped colon.
  // The escape itself is written %3A, although that client wrote %3a.
  EXPECT_EQ(client_uri(workspace, "C:\\x\\a.tovi"), "file:///c%3A/x/a.tovi");

  Document main;
  main.uri = "file:///C:/Users/Zo%C3%AB/main.tovi";
  main.path = "C:\\Users\\Zo\xC3\xAB\\main.tovi";
  workspace.documents[main.uri] = main;
  // Its URI differs from what path_to_uri would write, in the case of its hex digits, so the next
  // check passes only if the open document's own URI is returned.
  Document lib;
  lib.uri = "file:///c%3A/Users/zo%c3%ab/lib/Other.tovi";
  lib.path = "c:\\Users\\zo\xC3\xAB\\lib\\Other.tovi";
  workspace.documents[lib.uri] = lib;
  // As the include line and the folder make it: another spelling of lib.
  EXPECT_EQ(client_uri(workspace, "c:\\users\\zo\xC3\xAB\\lib/other.tovi"),
            lib.uri);
  // The first open document on the drive, in the map's order, tells.
  EXPECT_EQ(client_uri(workspace,
                       "c:\\Users\\Zo\xC3\xAB\\lib\\\xC3\xBCn\xC3\xAF.tovi"),
            "file:///C:/Users/Zo%C3%AB/lib/%C3%BCn%C3%AF.tovi");

  workspace.path_style = PathStyle::kPosix;
  EXPECT_EQ(client_uri(workspace, "/w/\xC3\xBC.tovi"), "file:///w/%C3%BC.tovi");
}

// The line index that changes keep up to date is the one a fresh reading
// of the text gives, whatever the changes: keystrokes within a line (which
// move the lines after it), and changes that take or bring line breaks of
// every kind.
TEST(Documents, TheLineIndexFollowsEveryChange) {
  Document document;
  set_text(&document, "task a\n    print 1\r\n\r\n    print 2\rend");
  const char* kTexts[] = {"x", "", "yz", "\n", "\r\n", "a\rb", "\r", "q\n"};
  // A fixed seed makes each run go through the same changes, so a failing step number can be
  // reproduced.
  unsigned seed = 7;
  auto next = [&seed](unsigned below) {
    seed = seed * 1103515245u + 12345u;
    // The upper bits are used because the low bits of such a generator repeat after short periods.
    return static_cast<int64_t>((seed >> 16) % below);
  };
  for (int i = 0; i < 2000; i++) {
    SCOPED_TRACE(i);
    const int64_t lines = document.lines.line_count();
    TextChange change;
    change.whole = false;
    // The line may be one past the last and the column past the end of its line, so clamped
    // positions are exercised too.
    change.start = {next(lines + 1), next(12)};
    // About one change in three gets an end of its own, which may also lie before the start; the
    // others are plain insertions. The braces fix the order of the two calls, which keeps the
    // sequence the same on every compiler.
    change.end =
        next(3) == 0 ? Position{next(lines + 1), next(12)} : change.start;
    // A lone "\n" put after a "\r" joins it into one break, and text put between CR and LF splits
    // one into two, so a change can alter breaks just outside its own range.
    change.text = kTexts[next(sizeof kTexts / sizeof *kTexts)];
    apply_change(&document, &change, PositionEncoding::kUtf16);
    LineIndex fresh;
    fresh.build(document.text);
    // Stops at the first difference, since each later step edits the document that this one left.
    ASSERT_EQ(document.lines.starts, fresh.starts) << document.text;
  }
}
