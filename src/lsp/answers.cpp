// answers.cpp: the server's answers, from a load of the task files through
// the program's own loader: the diagnostics are what tovi --check's
// listener says of the load, and navigation comes from an index of what
// the loader told of each line.
#include "answers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "check.h"
#include "loader.h"
#include "reader.h"
#include "report.h"
#include "text.h"
#include "variables.h"

namespace {

// A span of a line of a loaded file, in bytes of the line as read.
struct Place {
  int file;      // in Index::files
  int64_t line;  // from 1, as the loader counts
  int start, end;
};

struct IndexedTask {
  std::string name;
  Place header;
  int64_t last_line;  // of its body in the header's file
  std::vector<std::string> lines;
};

struct IndexedDefinition {
  std::string name, value;
  Place place;   // of the name
  int variable;  // in the table, for its value once the load is over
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

struct Diagnostic {
  int file;
  int64_t line;  // 0: no line of its own
  int severity;  // 1 error, 2 warning
  std::string message;
};

// What one load of a document told: the files it read, their lines as read
// (those that name something), and what the lines named.
struct Index {
  std::string folder;              // where its relative paths start
  std::string main_path;           // the document's, as the loader was given it
  std::string uri;                 // the document's
  std::vector<std::string> files;  // absolute paths; 0 is the document
  std::map<std::pair<int, int64_t>, std::string> lines;
  std::vector<IndexedTask> tasks;              // in table order
  std::vector<IndexedDefinition> definitions;  // in table order
  std::vector<Use> references, calls;
  std::vector<IndexedInclude> includes;
  std::vector<Diagnostic> diagnostics;
};

// ---- Loading --------------------------------------------------------------

// A path of the load as an absolute one, spelt as the system spells it.
std::string absolute_of(const std::string& folder, const std::string& path,
                        PathStyle style) {
  return normal_path(resolve_path(folder, path, style), style);
}

// The index of a file of the load, by the path the loader was given; the
// document itself is 0, whatever path it was read by.
int file_index(Index* index, const char* path, PathStyle style) {
  if (index->main_path == path) return 0;
  std::string absolute = absolute_of(index->folder, path, style);
  for (size_t i = 0; i < index->files.size(); i++) {
    if (same_path(index->files[i], absolute, style)) return static_cast<int>(i);
  }
  index->files.push_back(absolute);
  return static_cast<int>(index->files.size() - 1);
}

// The load under way: the workspace whose buffers stand in for files, the
// index being filled and the file being read at each include depth.
struct Loading {
  Listener listener;  // first: the loader hands it back as this
  Listener* check;
  const Workspace* workspace;
  Index* index;
  int file_at[MAX_INCLUDE_DEPTH + 2];
  int pending_include[MAX_INCLUDE_DEPTH + 2];
};
Loading* gLoading;

const char* buffer_of(const char* path, size_t* length) {
  const Loading& loading = *gLoading;
  std::string absolute =
      absolute_of(loading.index->folder, path, loading.workspace->path_style);
  const Document* document =
      find_document_by_path(*loading.workspace, absolute);
  if (!document) return nullptr;
  *length = document->text.size();
  return document->text.data();
}

// The listener: --check's first, before anything of the index is made, so
// that a failure it meets (which unwinds to the load's caller) leaves no
// object of this side half made.
bool hears(Listener* self, const char* start, const char* end) {
  Listener* check = reinterpret_cast<Loading*>(self)->check;
  return check->hears(check, start, end);
}

void file_started(Listener* self, const LoadedFile& file) {
  Loading* loading = reinterpret_cast<Loading*>(self);
  loading->check->file_started(loading->check, file);
  int at = file.depth == 0 ? 0
                           : file_index(loading->index, file.path,
                                        loading->workspace->path_style);
  loading->file_at[file.depth] = at;
  loading->pending_include[file.depth] = -1;
  if (file.depth > 0) {
    int include = loading->pending_include[file.depth - 1];
    if (include >= 0) loading->index->includes[include].target = at;
  }
}

void file_ended(Listener* self, const LoadedFile& file) {
  Loading* loading = reinterpret_cast<Loading*>(self);
  loading->check->file_ended(loading->check, file);
}

void line_loaded(Listener* self, const LoadedLine& line) {
  Loading* loading = reinterpret_cast<Loading*>(self);
  loading->check->line_loaded(loading->check, line);
  Index& index = *loading->index;
  int file = loading->file_at[line.depth];
  bool named = line.reference_count > 0;
  auto place = [&](const Span& span) {
    return Place{file, line.number, span.start, span.end};
  };
  for (int i = 0; i < line.reference_count; i++) {
    const Span& span = line.references[i];
    index.references.push_back(
        {std::string(line.read + span.start + 2, line.read + span.end - 1),
         place(span)});
  }
  if (line.kind == kTaskHeader) {
    index.tasks.push_back(
        {gTasks[line.task].name, place(line.name), line.number, {}});
    named = true;
  } else if (line.kind == kIncludeLine) {
    index.includes.push_back({place(line.name), -1});
    loading->pending_include[line.depth] =
        static_cast<int>(index.includes.size() - 1);
    named = true;
  }
  if (line.stored && line.task >= 0 &&
      static_cast<size_t>(line.task) < index.tasks.size()) {
    IndexedTask& task = index.tasks[line.task];
    if (task.header.file == file) task.last_line = line.number;
    if (line.body.command == kCall && line.name.end > line.name.start) {
      index.calls.push_back(
          {line.stored + line.body.operand, place(line.name)});
      named = true;
    }
  }
  if (line.variable >= 0) {
    index.definitions.push_back({gGlobalVariables[line.variable].name, "",
                                 place(line.name), line.variable});
    named = true;
  }
  if (named) {
    index.lines[{file, line.number}] = std::string(line.read, line.read_length);
  }
}

// The folder a document's includes start from: the one chosen, else the
// workspace's, else the document's own.
std::string folder_of(const Workspace& workspace, const Document& document) {
  if (!workspace.working_directory.empty()) return workspace.working_directory;
  if (!workspace.root.empty()) return workspace.root;
  return parent_folder(document.path, workspace.path_style);
}

// The document's path as a run from the folder names it: relative when it
// lies inside, so that messages read as tovi --check's do.
std::string path_from(const std::string& folder, const std::string& path,
                      PathStyle style) {
  return relative_path(folder, path, style).value_or(path);
}

Index load(const Workspace& workspace, const Document& document) {
  Index index;
  index.uri = document.uri;
  index.folder = folder_of(workspace, document);
  index.files.push_back(document.path);
  std::error_code error;
  // u8path: the folder is UTF-8, which a std::string is not taken as on
  // Windows.
  std::filesystem::current_path(std::filesystem::u8path(index.folder), error);
  index.main_path =
      path_from(index.folder, document.path, workspace.path_style);
  const std::string& path = index.main_path;

  Loading loading = {{hears, file_started, line_loaded, file_ended},
                     start_check(),
                     &workspace,
                     &index,
                     {},
                     {}};
  gLoading = &loading;
  set_text_source(buffer_of);
  set_listener(&loading.listener);
  LoadFailure failure;
  bool loaded = load_protected(path.c_str(), &failure);
  if (loaded) {
    finish_check();
  } else {
    abandon_check();
  }
  set_listener(nullptr);
  set_text_source(nullptr);
  gLoading = nullptr;

  int count = check_warning_count();
  for (int i = 0; i < count; i++) {
    CheckWarning warning = check_warning(i);
    index.diagnostics.push_back(
        {file_index(&index, warning.path, workspace.path_style), warning.line,
         2, warning.message});
  }
  if (!loaded) {
    Failure said = {static_cast<Failure::Kind>(failure.kind),
                    failure.message,
                    failure.path,
                    failure.line,
                    failure.error,
                    failure.detail,
                    failure.text};
    char* message = check_failure_message(said);
    int file = failure.path
                   ? file_index(&index, failure.path, workspace.path_style)
                   : 0;
    index.diagnostics.push_back(
        {file, failure.line, 1, message ? message : "out of memory"});
    free(message);
    free_load_failure(&failure);
  }
  // What only the tables hold once the load is over.
  for (IndexedDefinition& definition : index.definitions) {
    definition.value = gGlobalVariables[definition.variable].value;
  }
  for (size_t i = 0; i < index.tasks.size(); i++) {
    // A load that failed has released its body lines.
    for (int k = 0; k < gTasks[i].line_count && k < 6; k++) {
      if (gTasks[i].lines[k])
        index.tasks[i].lines.push_back(gTasks[i].lines[k]);
    }
  }
  unload();
  end_check();
  return index;
}

// ---- Positions ------------------------------------------------------------

// The text of a line of a file of the load: as the loader read it, else as
// the open document or the file on disk holds it.
std::string line_of(const Workspace& workspace, const Index& index, int file,
                    int64_t line) {
  auto known = index.lines.find({file, line});
  if (known != index.lines.end()) return known->second;
  if (line < 1) return "";
  if (const Document* document =
          find_document_by_path(workspace, index.files[file])) {
    return std::string(line_text(document->text, line - 1));
  }
  std::ifstream in(std::filesystem::u8path(index.files[file]),
                   std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  return std::string(line_text(text, line - 1));
}

json position_json(int64_t line, int64_t character) {
  return {{"line", line}, {"character", character}};
}

json range_of(const Workspace& workspace, const Index& index,
              const Place& place) {
  std::string text = line_of(workspace, index, place.file, place.line);
  int64_t line = place.line > 0 ? place.line - 1 : 0;
  return {{"start", position_json(line, client_column(text, place.start,
                                                      workspace.encoding))},
          {"end", position_json(line, client_column(text, place.end,
                                                    workspace.encoding))}};
}

std::string uri_of(const Workspace& workspace, const Index& index, int file) {
  if (file == 0) return index.uri;
  return client_uri(workspace, index.files[file]);
}

json location_of(const Workspace& workspace, const Index& index,
                 const Place& place) {
  return {{"uri", uri_of(workspace, index, place.file)},
          {"range", range_of(workspace, index, place)}};
}

// ---- The documents' loads -------------------------------------------------

// The last load of each open document, and the other files whose
// diagnostics it published.
std::map<std::string, Index> gIndexes;
std::map<std::string, std::set<std::string>> gPublishedFor;

json diagnostics_json(const Workspace& workspace, const Index& index,
                      int file) {
  json list = json::array();
  for (const Diagnostic& diagnostic : index.diagnostics) {
    if (diagnostic.file != file) continue;
    std::string text =
        line_of(workspace, index, diagnostic.file, diagnostic.line);
    int64_t line = diagnostic.line > 0 ? diagnostic.line - 1 : 0;
    int64_t end = diagnostic.line > 0
                      ? client_column(text, text.size(), workspace.encoding)
                      : 0;
    list.push_back({{"range",
                     {{"start", position_json(line, 0)},
                      {"end", position_json(line, end)}}},
                    {"severity", diagnostic.severity},
                    {"source", "tovi"},
                    {"message", diagnostic.message}});
  }
  return list;
}

void diagnose(const Workspace& workspace, const Document& document,
              const Notify& notify) {
  Index& index = gIndexes[document.uri] = load(workspace, document);
  notify("textDocument/publishDiagnostics",
         {{"uri", document.uri},
          {"version", document.version},
          {"diagnostics", diagnostics_json(workspace, index, 0)}});
  // The files it includes that are not open have no load of their own:
  // this one says what they hold.
  std::set<std::string> published;
  for (size_t file = 1; file < index.files.size(); file++) {
    if (find_document_by_path(workspace, index.files[file])) continue;
    std::string uri = client_uri(workspace, index.files[file]);
    notify("textDocument/publishDiagnostics",
           {{"uri", uri},
            {"diagnostics",
             diagnostics_json(workspace, index, static_cast<int>(file))}});
    published.insert(uri);
  }
  for (const std::string& uri : gPublishedFor[document.uri]) {
    // An open one has a load of its own, which says what it holds.
    if (!published.count(uri) && !workspace.documents.count(uri)) {
      notify("textDocument/publishDiagnostics",
             {{"uri", uri}, {"diagnostics", json::array()}});
    }
  }
  gPublishedFor[document.uri] = std::move(published);
}

// The index of the last load of uri, loading it if it has none.
const Index* index_for(const Workspace& workspace, const std::string& uri) {
  auto known = gIndexes.find(uri);
  if (known != gIndexes.end()) return &known->second;
  auto open = workspace.documents.find(uri);
  if (open == workspace.documents.end() || open->second.path.empty()) {
    return nullptr;
  }
  return &(gIndexes[uri] = load(workspace, open->second));
}

// What the position points at in the document's own file.
struct Pointed {
  enum Kind { kNothing, kReference, kCall, kTask, kDefinition, kInclude } kind;
  std::string name;
  Place place;
  int target = -1;  // kInclude: the file
};

bool within(const Place& place, int64_t line, size_t column) {
  return place.file == 0 && place.line == line &&
         column >= static_cast<size_t>(place.start) &&
         column <= static_cast<size_t>(place.end);
}

Pointed pointed_at(const Workspace& workspace, const Index& index,
                   const std::string& uri, Position position) {
  Pointed pointed{Pointed::kNothing, "", {}, -1};
  auto open = workspace.documents.find(uri);
  if (open == workspace.documents.end()) return pointed;
  size_t column = byte_column(line_text(open->second.text, position.line),
                              position.character, workspace.encoding);
  int64_t line = position.line + 1;
  // The first name the column falls within, in this order of kinds.
  auto look = [&](Pointed::Kind kind, const std::string& name,
                  const Place& place, int target) {
    if (pointed.kind == Pointed::kNothing && within(place, line, column)) {
      pointed = {kind, name, place, target};
    }
  };
  for (const Use& use : index.references) {
    look(Pointed::kReference, use.name, use.place, -1);
  }
  for (const Use& use : index.calls) {
    look(Pointed::kCall, use.name, use.place, -1);
  }
  for (const IndexedTask& task : index.tasks) {
    look(Pointed::kTask, task.name, task.header, -1);
  }
  for (const IndexedDefinition& definition : index.definitions) {
    look(Pointed::kDefinition, definition.name, definition.place, -1);
  }
  for (const IndexedInclude& include : index.includes) {
    look(Pointed::kInclude, "", include.place, include.target);
  }
  return pointed;
}

bool is_variable(const Pointed& pointed) {
  return pointed.kind == Pointed::kReference ||
         pointed.kind == Pointed::kDefinition;
}

bool is_task_name(const Pointed& pointed) {
  return pointed.kind == Pointed::kCall || pointed.kind == Pointed::kTask;
}

// The definition that a reference uses: the first of its name.
const IndexedDefinition* winning(const Index& index, const std::string& name) {
  for (const IndexedDefinition& definition : index.definitions) {
    if (definition.name == name) return &definition;
  }
  return nullptr;
}

// The task that a call runs: the first of its name.
const IndexedTask* running(const Index& index, const std::string& name) {
  for (const IndexedTask& task : index.tasks) {
    if (task.name == name) return &task;
  }
  return nullptr;
}

// Where a place is, as the hover says it: FILE:LINE, FILE as a run from
// the folder names it.
std::string where(const Workspace& workspace, const Index& index,
                  const Place& place) {
  return path_from(index.folder, index.files[place.file],
                   workspace.path_style) +
         ":" + std::to_string(place.line);
}

}  // namespace

void publish_diagnostics(const Workspace& workspace, const std::string& uri,
                         const Notify& notify) {
  auto open = workspace.documents.find(uri);
  if (open == workspace.documents.end() || open->second.path.empty()) {
    // Closed, or no file of this machine: nothing is said of it any more.
    gIndexes.erase(uri);
    notify("textDocument/publishDiagnostics",
           {{"uri", uri}, {"diagnostics", json::array()}});
    for (const std::string& other : gPublishedFor[uri]) {
      notify("textDocument/publishDiagnostics",
             {{"uri", other}, {"diagnostics", json::array()}});
    }
    gPublishedFor.erase(uri);
  } else {
    diagnose(workspace, open->second, notify);
  }
  // The other open documents whose last load read this one: what they say
  // may have changed with it (a closed one is read from disk again).
  std::string path = open != workspace.documents.end()
                         ? open->second.path
                         : uri_to_path(uri, workspace.path_style).value_or("");
  if (path.empty()) return;
  for (const auto& [other_uri, other] : workspace.documents) {
    if (other_uri == uri || other.path.empty()) continue;
    auto known = gIndexes.find(other_uri);
    if (known == gIndexes.end()) continue;
    const std::vector<std::string>& files = known->second.files;
    for (size_t file = 1; file < files.size(); file++) {
      if (same_path(files[file], path, workspace.path_style)) {
        diagnose(workspace, other, notify);
        break;
      }
    }
  }
}

json answer_definition(const Workspace& workspace, const std::string& uri,
                       Position position) {
  const Index* index = index_for(workspace, uri);
  if (!index) return nullptr;
  Pointed pointed = pointed_at(workspace, *index, uri, position);
  if (is_variable(pointed)) {
    const IndexedDefinition* definition = winning(*index, pointed.name);
    if (definition) return location_of(workspace, *index, definition->place);
  } else if (is_task_name(pointed)) {
    const IndexedTask* task = running(*index, pointed.name);
    if (task) return location_of(workspace, *index, task->header);
  } else if (pointed.kind == Pointed::kInclude && pointed.target >= 0) {
    return {{"uri", uri_of(workspace, *index, pointed.target)},
            {"range",
             {{"start", position_json(0, 0)}, {"end", position_json(0, 0)}}}};
  }
  return nullptr;
}

json answer_hover(const Workspace& workspace, const std::string& uri,
                  Position position) {
  const Index* index = index_for(workspace, uri);
  if (!index) return nullptr;
  Pointed pointed = pointed_at(workspace, *index, uri, position);
  std::string text;
  if (is_variable(pointed)) {
    const IndexedDefinition* first = winning(*index, pointed.name);
    if (!first) return nullptr;
    text = "`" + pointed.name + "` = `" + first->value + "`\n\nDefined at " +
           where(workspace, *index, first->place) + ".";
    std::string later;
    for (const IndexedDefinition& definition : index->definitions) {
      if (&definition == first || definition.name != pointed.name) continue;
      later += (later.empty() ? "" : ", ") +
               where(workspace, *index, definition.place) + " (`" +
               definition.value + "`)";
    }
    if (!later.empty()) {
      text += "\n\nNever used, since the first definition wins: " + later + ".";
    }
  } else if (is_task_name(pointed)) {
    const IndexedTask* task = running(*index, pointed.name);
    if (!task) {
      text = "No task is named `" + pointed.name + "`.";
    } else {
      text = "task `" + task->name + "`, " +
             where(workspace, *index, task->header);
      if (!task->lines.empty()) {
        text += "\n\n```tovi\n";
        for (const std::string& line : task->lines) text += line + "\n";
        text += "```";
      }
    }
  } else if (pointed.kind == Pointed::kInclude && pointed.target >= 0) {
    text = "`" + index->files[pointed.target] + "`";
  } else {
    return nullptr;
  }
  return {{"contents", {{"kind", "markdown"}, {"value", text}}},
          {"range", range_of(workspace, *index, pointed.place)}};
}

json answer_document_symbols(const Workspace& workspace,
                             const std::string& uri) {
  const Index* index = index_for(workspace, uri);
  json symbols = json::array();
  if (!index) return symbols;
  // Tasks, each with its body, and the variables it defines, in the
  // order of the file.
  constexpr int kFunction = 12, kVariable = 13;
  for (const IndexedTask& task : index->tasks) {
    if (task.header.file != 0) continue;
    json selection = range_of(workspace, *index, task.header);
    std::string last = line_of(workspace, *index, 0, task.last_line);
    json range = {{"start", position_json(task.header.line - 1, 0)},
                  {"end", position_json(task.last_line - 1,
                                        client_column(last, last.size(),
                                                      workspace.encoding))}};
    symbols.push_back({{"name", task.name.empty() ? "''" : task.name},
                       {"detail", "task"},
                       {"kind", kFunction},
                       {"range", range},
                       {"selectionRange", selection}});
  }
  for (const IndexedDefinition& definition : index->definitions) {
    if (definition.place.file != 0) continue;
    json selection = range_of(workspace, *index, definition.place);
    std::string text = line_of(workspace, *index, 0, definition.place.line);
    json range = {{"start", position_json(definition.place.line - 1, 0)},
                  {"end", position_json(definition.place.line - 1,
                                        client_column(text, text.size(),
                                                      workspace.encoding))}};
    symbols.push_back({{"name", definition.name},
                       {"detail", definition.value},
                       {"kind", kVariable},
                       {"range", range},
                       {"selectionRange", selection}});
  }
  return symbols;
}

json answer_completion(const Workspace& workspace, const std::string& uri,
                       Position position) {
  json items = json::array();
  auto open = workspace.documents.find(uri);
  if (open == workspace.documents.end()) return items;
  std::string_view line = line_text(open->second.text, position.line);
  std::string before(line.substr(
      0, byte_column(line, position.character, workspace.encoding)));
  constexpr int kFunctionItem = 3, kVariableItem = 6, kKeywordItem = 14;
  size_t reference = before.rfind("$(");
  if (reference != std::string::npos &&
      before.find(')', reference) == std::string::npos) {
    const Index* index = index_for(workspace, uri);
    if (!index) return items;
    std::set<std::string> seen;
    for (const IndexedDefinition& definition : index->definitions) {
      if (!seen.insert(definition.name).second) continue;
      items.push_back({{"label", definition.name},
                       {"kind", kVariableItem},
                       {"detail", definition.value}});
    }
    return items;
  }
  size_t indent = 0;
  while (indent < before.size() && is_whitespace(before[indent])) indent++;
  std::string_view rest = std::string_view(before).substr(indent);
  bool indented = !before.empty() && (before[0] == ' ' || before[0] == '\t');
  if (indented && rest.substr(0, 5) == "call ") {
    const Index* index = index_for(workspace, uri);
    if (!index) return items;
    std::set<std::string> seen;
    for (const IndexedTask& task : index->tasks) {
      if (task.name.empty() || !seen.insert(task.name).second) continue;
      items.push_back({{"label", task.name}, {"kind", kFunctionItem}});
    }
    return items;
  }
  if (rest.find_first_of(" \t") != std::string_view::npos) return items;
  if (indented) {
    for (const char* word : kCommandWords) {
      items.push_back({{"label", word}, {"kind", kKeywordItem}});
    }
  } else if (indent == 0) {
    for (const char* word : {"task", "include"}) {
      items.push_back({{"label", word}, {"kind", kKeywordItem}});
    }
  }
  return items;
}

json answer_references(const Workspace& workspace, const std::string& uri,
                       Position position, bool include_declaration) {
  json locations = json::array();
  const Index* index = index_for(workspace, uri);
  if (!index) return locations;
  Pointed pointed = pointed_at(workspace, *index, uri, position);
  if (is_variable(pointed)) {
    if (include_declaration) {
      for (const IndexedDefinition& definition : index->definitions) {
        if (definition.name == pointed.name) {
          locations.push_back(location_of(workspace, *index, definition.place));
        }
      }
    }
    for (const Use& use : index->references) {
      if (use.name == pointed.name) {
        locations.push_back(location_of(workspace, *index, use.place));
      }
    }
  } else if (is_task_name(pointed)) {
    if (include_declaration) {
      for (const IndexedTask& task : index->tasks) {
        if (task.name == pointed.name) {
          locations.push_back(location_of(workspace, *index, task.header));
        }
      }
    }
    for (const Use& use : index->calls) {
      if (use.name == pointed.name) {
        locations.push_back(location_of(workspace, *index, use.place));
      }
    }
  }
  return locations;
}
