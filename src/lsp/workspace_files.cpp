// workspace_files.cpp: the walk of the workspace folders, the analyses of
// the task files that are not open, and the workspace's symbols.
#include "workspace_files.h"

#include <algorithm>
#include <utility>

#include "ascii.h"
#include "files.h"

namespace {

// The size test comes first because the subtraction is unsigned: for a name shorter than the
// suffix it would wrap, and compare would throw. A name that is the suffix alone, ".tovi", passes.
bool ends_with(const std::string& text, const char* suffix) {
  const size_t length = std::char_traits<char>::length(suffix);
  return text.size() >= length &&
         text.compare(text.size() - length, length, suffix) == 0;
}

// Goes depth first and appends to found. The caller owns walked, which counts entries of every
// kind over all levels, so one limit holds for the whole walk.
void walk(const std::string& folder, PathStyle style, int depth, size_t* walked,
          std::vector<std::string>* found) {
  std::vector<FolderEntry> entries;
  // The starting folder has depth 0, so 33 levels are listed at most. A folder that cannot be
  // listed adds nothing, and the walk goes on with its siblings.
  if (depth > 32 || !list_folder(folder, &entries)) return;
  // The same order on every system.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) {
              return a.name < b.name;
            });
  for (const FolderEntry& entry : entries) {
    // The count is never lowered, so once it is past the limit each caller up the recursion
    // returns at its next entry too. What was found until then is kept.
    if (++*walked > kMaxWalkedEntries) return;
    const std::string path = resolve_path(folder, entry.name, style);
    if (entry.folder) {
      if (entry.link || entry.name[0] == '.' || entry.name == "node_modules") {
        continue;
      }
      walk(path, style, depth + 1, walked, found);
    } else if (ends_with(entry.name, ".tovi")) {
      found->push_back(normal_path(path, style));
    }
  }
}

// How well a name matches a query: 0 when it starts with it, 1 when it
// holds it, 2 when it holds its characters in their order, -1 when not;
// letters in either case.
int match_rank(const std::string& name, const std::string& query) {
  if (query.empty()) return 0;
  std::string lower_name = name, lower_query = query;
  for (char& c : lower_name) c = lower_ascii(c);
  for (char& c : lower_query) c = lower_ascii(c);
  const size_t at = lower_name.find(lower_query);
  if (at == 0) return 0;
  if (at != std::string::npos) return 1;
  // Takes each query character at its first chance. For "build_all", "bal" matches b, a, l and
  // ranks 2; "lab" finds l and a but no b after them, so next stops at 2 of 3 and the result is
  // -1.
  size_t next = 0;
  for (char c : lower_name) {
    if (next < lower_query.size() && c == lower_query[next]) next++;
  }
  return next == lower_query.size() ? 2 : -1;
}

}  // namespace

std::vector<std::string> task_files(const Workspace& workspace) {
  std::vector<std::string> found;
  // Shared by all folders: a large early one can leave nothing of the limit for those after it.
  size_t walked = 0;
  std::vector<std::string> folders = workspace.folders;
  if (!workspace.working_directory.empty()) {
    folders.push_back(workspace.working_directory);
  }
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    walk(folder, workspace.path_style, 0, &walked, &found);
  }
  // A folder inside another is walked twice.
  std::vector<std::string> once;
  // Paths are compared pairwise by same_path, since two spellings may name one file under the path
  // style. The first spelling found stays.
  for (std::string& path : found) {
    bool seen = false;
    for (const std::string& other : once) {
      seen = seen || same_path(other, path, workspace.path_style);
    }
    if (!seen) once.push_back(std::move(path));
  }
  return once;
}

// The caller does not own the result. For a file on disk it lives in on_disk, and a later call for
// the same path frees it if the text has changed or cannot be read.
const Analysis* analysis_of_file(const Workspace& workspace, Analyses* analyses,
                                 const std::string& path) {
  if (const Document* open = find_document_by_path(workspace, path)) {
    return analysis_for(workspace, analyses, open->uri);
  }
  std::string text, reason;
  if (!read_regular_file(path, kMaxIncludedFileSize, &text, &reason)) {
    analyses->on_disk.erase(path);
    return nullptr;
  }
  Analyses::OnDisk& kept = analyses->on_disk[path];
  // A new entry has empty text, which equals that of an empty file: without the test of analysis,
  // such a file would give null.
  if (kept.analysis && kept.text == text) return kept.analysis.get();
  kept.analysis.reset();
  Document document;
  document.uri = client_uri(workspace, path);
  document.path = path;
  set_text(&document, std::move(text));
  kept.analysis = analyse(workspace, document);
  // Taken back only now, as analyse reads the text from the document.
  kept.text = std::move(document.text);
  return kept.analysis.get();
}

json answer_workspace_symbols(const Workspace& workspace, Analyses* analyses,
                              const std::string& query) {
  // SymbolKind numbers of the Language Server Protocol; tasks are shown as functions.
  constexpr int kFunction = 12, kVariable = 13;
  constexpr size_t kMostSymbols = 1000;
  struct Found {
    int rank;
    json symbol;
  };
  std::vector<Found> found;
  auto add = [&](const Analysis& index, const std::string& name, int kind,
                 const Place& place, const std::string& container) {
    const int rank = match_rank(name, query);
    if (rank < 0) return;
    // Only the shown name is replaced: an empty name was matched as it is, so it appears for an
    // empty query alone.
    found.push_back({rank,
                     {{"name", name.empty() ? "''" : name},
                      {"kind", kind},
                      {"location", location_of(workspace, index, place)},
                      {"containerName", container}}});
  };
  for (const std::string& path : task_files(workspace)) {
    const Analysis* index = analysis_of_file(workspace, analyses, path);
    if (!index) continue;
    const std::string file =
        path_from(index->folder, path, workspace.path_style);
    for (const IndexedTask& task : index->tasks) {
      // Places in other files are left out, or a task would be listed again under each file that
      // includes its own.
      if (task.header.file == 0) {
        add(*index, task.name, kFunction, task.header, file);
      }
    }
    for (const IndexedDefinition& definition : index->definitions) {
      if (definition.place.file == 0) {
        add(*index, definition.name, kVariable, definition.place, file);
      }
    }
  }
  // Stable, so that equal ranks keep the order of the walk.
  std::stable_sort(
      found.begin(), found.end(),
      [](const Found& a, const Found& b) { return a.rank < b.rank; });
  json symbols = json::array();
  // Cut after the sort, so the weakest matches go first: of 300 names of rank 0 and 900 of rank 1,
  // all 300 and the first 700 stay.
  for (size_t i = 0; i < found.size() && i < kMostSymbols; i++) {
    symbols.push_back(std::move(found[i].symbol));
  }
  return symbols;
}
