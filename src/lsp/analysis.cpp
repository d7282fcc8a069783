// analysis.cpp: a load of an open document in a load context of its own,
// with --check's listener and an index of what the loader told of each
// line. Nothing here lets an exception into the loader's frames: each call
// from the loader does its own work inside a guard, and a failure there
// ends the load through the loader's own way out, from a frame that holds
// nothing to destroy.
#include "analysis.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <unordered_map>

#include "check.h"
#include "format.h"
#include "files.h"
#include "loader.h"
#include "reader.h"
#include "report.h"

namespace {

// A path of the load as an absolute one, spelt as the system spells it.
std::string absolute_of(const std::string& folder, const std::string& path,
                        PathStyle style) {
  return normal_path(resolve_path(folder, path, style), style);
}

// The load under way.
struct Loading {
  Listener listener;  // first: the loader hands it back as this
  Resolver resolver;
  Load* load;
  Check* check;
  const Workspace* workspace;
  const Document* document;
  Analysis* analysis;
  // What must last until the load is over: the texts read and the names
  // handed to the loader. A deque keeps each where it is.
  std::deque<std::string> kept;
  // The bytes of each file of the analysis, for the diagnostics' ranges.
  std::vector<std::string_view> texts;
  // Each file's path as the loader names it, to its index; and the text
  // the resolver handed over for each key.
  std::unordered_map<std::string, int> by_written;
  std::unordered_map<std::string, std::string_view> text_of;
  int file_at[MAX_INCLUDE_DEPTH + 2] = {};
  int pending_include[MAX_INCLUDE_DEPTH + 2] = {};
  // The document's include statement being loaded (its line), for an error
  // inside the files it includes.
  int64_t document_include_line = 0;
  std::string document_include_path;
  // Errors met inside included files, said again at the document's
  // include statement.
  std::vector<Diagnostic> at_includes;
};

Loading* loading_of(Listener* listener) {
  return reinterpret_cast<Loading*>(listener);
}

Loading* loading_of(Resolver* resolver) {
  return reinterpret_cast<Loading*>(reinterpret_cast<char*>(resolver) -
                                    offsetof(Loading, resolver));
}

// Runs work and tells whether it went through; an exception stops here.
template <typename Work>
bool guarded(Work&& work) noexcept {
  try {
    work();
    return true;
  } catch (...) {
    return false;
  }
}

[[noreturn]] void give_up(Loading* loading) {
  run_err(loading->load, "the server ran out of memory for this analysis\n");
}

const char* hold(Loading* loading, std::string text) {
  loading->kept.push_back(std::move(text));
  return loading->kept.back().c_str();
}

int add_file(Loading* loading, const std::string& absolute,
             std::string_view text) {
  Analysis& analysis = *loading->analysis;
  for (size_t i = 1; i < analysis.files.size(); i++) {
    if (same_path(analysis.files[i], absolute,
                  loading->workspace->path_style)) {
      return static_cast<int>(i);
    }
  }
  analysis.files.push_back(absolute);
  loading->texts.push_back(text);
  return static_cast<int>(analysis.files.size() - 1);
}

Resolved resolve_guarded(Loading* loading, const char* path,
                         const char* including) {
  const Workspace& workspace = *loading->workspace;
  Analysis& analysis = *loading->analysis;
  if (!including) {
    // The document itself: its buffer, whatever its path.
    const std::string& text = loading->document->text;
    return {Resolved::kText, path,    text.data(),
            text.size(),     nullptr, analysis.files[0].c_str()};
  }
  std::string absolute =
      absolute_of(analysis.folder, path, workspace.path_style);
  if (analysis.folder.empty() &&
      !is_absolute_path(path, workspace.path_style)) {
    analysis.depends.push_back(path);
    return {Resolved::kRefused,
            nullptr,
            nullptr,
            0,
            "a document in no workspace folder has no folder to read a "
            "relative path from",
            nullptr};
  }
  analysis.depends.push_back(absolute);
  std::string_view text;
  if (const Document* open = find_document_by_path(workspace, absolute)) {
    text = open->text;
  } else {
    std::string read, reason;
    if (!read_regular_file(absolute, kMaxIncludedFileSize, &read, &reason)) {
      return {Resolved::kRefused,
              nullptr,
              nullptr,
              0,
              hold(loading, std::move(reason)),
              nullptr};
    }
    hold(loading, std::move(read));
    text = loading->kept.back();
  }
  const char* key = hold(loading, std::move(absolute));
  loading->text_of[key] = text;
  return {Resolved::kText, path, text.data(), text.size(), nullptr, key};
}

Resolved resolve_file(Resolver* self, const char* path, const char* including) {
  Loading* loading = loading_of(self);
  Resolved resolved = {};
  if (!guarded([&] { resolved = resolve_guarded(loading, path, including); })) {
    give_up(loading);
  }
  return resolved;
}

bool hear_prose(Listener* self, const char* start, const char* end) {
  Listener* check = check_listener(loading_of(self)->check);
  return check->hears(check, start, end);
}

void index_file(Loading* loading, const LoadedFile& file) {
  int at = 0;
  if (file.depth > 0) {
    // The resolver's key is the absolute path.
    at = add_file(loading, file.key, loading->text_of[file.key]);
  }
  loading->by_written.emplace(file.path, at);
  loading->file_at[file.depth] = at;
  loading->pending_include[file.depth] = -1;
  if (file.depth > 0) {
    int include = loading->pending_include[file.depth - 1];
    if (include >= 0) loading->analysis->includes[include].target = at;
  }
}

void file_begins(Listener* self, const LoadedFile& file) {
  Loading* loading = loading_of(self);
  Listener* check = check_listener(loading->check);
  check->file_started(check, file);
  if (!guarded([&] { index_file(loading, file); })) give_up(loading);
}

void file_ends(Listener* self, const LoadedFile& file) {
  Listener* check = check_listener(loading_of(self)->check);
  check->file_ended(check, file);
}

// The keyword that starts a line past its indentation, where the line as
// read spells it.
bool spelt_at(const LoadedLine& line, int at, const char* word) {
  const size_t length = std::strlen(word);
  return static_cast<size_t>(line.cut - at) >= length &&
         std::memcmp(line.read + at, word, length) == 0;
}

void mark_line(Analysis* analysis, const LoadedLine& line) {
  int start = 0;
  while (start < line.cut && is_whitespace(line.read[start])) start++;
  LineMark mark = {line.number, line.kind, kCommandCount, start,
                   start,       start,     line.cut,      -1};
  const char* keyword = nullptr;
  if (line.kind == kTaskHeader) {
    keyword = "task";
    mark.task = line.task;
  } else if (line.kind == kIncludeLine) {
    keyword = "include";
  } else if (line.kind == kBodyLine) {
    mark.command = line.body.command;
    mark.task = line.task;
    if (mark.command != kCommandCount) keyword = kCommandWords[mark.command];
  }
  if (keyword && spelt_at(line, start, keyword)) {
    mark.keyword_end = start + static_cast<int>(std::strlen(keyword));
  }
  analysis->marks.push_back(mark);
}

void index_line(Loading* loading, const LoadedLine& line) {
  Analysis& analysis = *loading->analysis;
  const Load& load = *loading->load;
  int file = loading->file_at[line.depth];
  bool named = line.reference_count > 0;
  auto place = [&](const Span& span) {
    return Place{file, line.number, span.start, span.end};
  };
  for (int i = 0; i < line.reference_count; i++) {
    const Span& span = line.references[i];
    analysis.references.push_back(
        {std::string(line.read + span.start + 2, line.read + span.end - 1),
         place(span)});
  }
  if (line.kind == kTaskHeader) {
    analysis.tasks.push_back(
        {load.gTasks[line.task].name, place(line.name), line.number, {}});
    named = true;
  } else if (line.kind == kIncludeLine) {
    analysis.includes.push_back({place(line.name), -1});
    loading->pending_include[line.depth] =
        static_cast<int>(analysis.includes.size() - 1);
    if (line.depth == 0) {
      loading->document_include_line = line.number;
      loading->document_include_path.assign(line.read + line.name.start,
                                            line.read + line.name.end);
    }
    named = true;
  }
  if (line.stored && line.task >= 0 &&
      static_cast<size_t>(line.task) < analysis.tasks.size()) {
    IndexedTask& task = analysis.tasks[line.task];
    if (task.header.file == file) task.last_line = line.number;
    if (line.body.command == kCall && line.name.end > line.name.start) {
      analysis.calls.push_back(
          {line.stored + line.body.operand, place(line.name)});
      named = true;
    }
  }
  if (line.variable >= 0) {
    analysis.definitions.push_back({load.gGlobalVariables[line.variable].name,
                                    "", place(line.name),
                                    line.kind == kBodyLine});
    named = true;
  }
  if (line.kind == kBodyLine && line.body.command == kCmd &&
      std::string_view(line.read, line.read_length).find("tovi") !=
          std::string_view::npos) {
    analysis.commands.push_back({Place{file, line.number, 0, line.cut},
                                 std::string(line.read, line.read_length)});
    named = true;
  }
  if (line.depth == 0) mark_line(&analysis, line);
  if (named) {
    analysis.lines[{file, line.number}] =
        std::string(line.read, line.read_length);
  }
}

void line_heard(Listener* self, const LoadedLine& line) {
  Loading* loading = loading_of(self);
  Listener* check = check_listener(loading->check);
  check->line_loaded(check, line);
  if (!guarded([&] { index_line(loading, line); })) give_up(loading);
}

// What --check says of a failure; its text from malloc is freed however
// this ends.
std::string failure_message(const Check* check, const Failure& failure) {
  std::unique_ptr<char, void (*)(void*)> message(
      check_failure_message(check, failure), std::free);
  return message ? message.get() : "out of memory";
}

// An error inside a file the document includes shows at the document's
// include statement too, where an editor that has not opened that file
// sees it.
void note_at_include(Loading* loading, const Failure& failure) {
  if (failure.depth == 0 || loading->document_include_line == 0) return;
  std::string said = failure_message(loading->check, failure);
  loading->at_includes.push_back(
      {0, loading->document_include_line, 0, 1,
       "the file included here holds an error, at " +
           std::string(failure.path ? failure.path : "?") + ":" +
           std::to_string(failure.line) + ": " + said});
}

void failure_heard(Listener* self, const Failure& failure) {
  Loading* loading = loading_of(self);
  Listener* check = check_listener(loading->check);
  check->line_failed(check, failure);
  if (!guarded([&] { note_at_include(loading, failure); })) give_up(loading);
}

// The file of a path as the loader named it.
int file_named(Loading* loading, const char* path) {
  if (!path) return 0;
  auto known = loading->by_written.find(path);
  if (known != loading->by_written.end()) return known->second;
  std::string absolute = absolute_of(loading->analysis->folder, path,
                                     loading->workspace->path_style);
  return add_file(loading, absolute, {});
}

// The end of each diagnostic's line as the client counts columns, found
// through one line index a file.
void measure_lines(Loading* loading) {
  Analysis& analysis = *loading->analysis;
  std::vector<LineIndex> indexes(loading->texts.size());
  std::vector<bool> built(loading->texts.size());
  for (Diagnostic& diagnostic : analysis.diagnostics) {
    const size_t file = static_cast<size_t>(diagnostic.file);
    if (diagnostic.line < 1 || file >= loading->texts.size()) {
      diagnostic.has_fix = false;  // no line to mend
      continue;
    }
    if (!built[file]) {
      indexes[file].build(loading->texts[file]);
      built[file] = true;
    }
    std::string_view text =
        indexes[file].line(loading->texts[file], diagnostic.line - 1);
    const PositionEncoding encoding = loading->workspace->encoding;
    diagnostic.end_character = client_column(text, text.size(), encoding);
    if (diagnostic.has_fix) {
      if (static_cast<size_t>(diagnostic.fix_end) > text.size()) {
        diagnostic.has_fix = false;  // the line is not as the load read it
        continue;
      }
      diagnostic.fix_start = client_column(
          text, static_cast<size_t>(diagnostic.fix_start), encoding);
      diagnostic.fix_end =
          client_column(text, static_cast<size_t>(diagnostic.fix_end), encoding);
    }
  }
}

// What the loader and the check left, once the load is over.
void collect(Loading* loading, bool loaded, const LoadFailure& failure) {
  Analysis& analysis = *loading->analysis;
  const Load& load = *loading->load;
  Check* check = loading->check;
  int count = check_warning_count(check);
  analysis.diagnostics.reserve(static_cast<size_t>(count) + 1 +
                               loading->at_includes.size());
  for (int i = 0; i < count; i++) {
    CheckWarning warning = check_warning(check, i);
    Diagnostic diagnostic = {file_named(loading, warning.path), warning.line,
                             0, warning.error ? 1 : 2, warning.message};
    if (!warning.error) diagnostic.code = kTrapRows[warning.trap].id;
    if (warning.has_fix) {
      // Byte columns for now: measure_lines makes them the client's.
      diagnostic.has_fix = true;
      diagnostic.safe_fix = fix_is_safe(warning.trap);
      diagnostic.fix_start = warning.fix_column;
      diagnostic.fix_end = warning.fix_column + warning.fix_length;
      diagnostic.fix_text = warning.fix_text;
    }
    analysis.diagnostics.push_back(std::move(diagnostic));
  }
  for (Diagnostic& diagnostic : loading->at_includes) {
    analysis.diagnostics.push_back(std::move(diagnostic));
  }
  if (!loaded) {
    Failure said = failure_of(failure);
    std::string text = failure_message(loading->check, said);
    analysis.diagnostics.push_back(
        {file_named(loading, failure.path), failure.line, 0, 1, text});
  }
  measure_lines(loading);
  for (IndexedDefinition& definition : analysis.definitions) {
    // The value as it wins: a later definition of a name takes its entry
    // but not its value.
    for (int i = 0; i < load.gGlobalVarsCount; i++) {
      if (definition.name == load.gGlobalVariables[i].name) {
        definition.value = load.gGlobalVariables[i].value;
        break;
      }
    }
  }
  for (size_t i = 0; i < analysis.tasks.size(); i++) {
    const Task& task = load.gTasks[i];
    for (int k = 0; k < task.line_count && k < 6; k++) {
      if (task.lines[k]) analysis.tasks[i].lines.push_back(task.lines[k]);
    }
  }
}

// The check, the load and the check's last word, all under one protection:
// the check's memory is the load's failure too.
struct Steps {
  Loading* loading;
  const char* path;
};

void check_and_load(Load* load, void* data) {
  Steps* steps = static_cast<Steps*>(data);
  Loading* loading = steps->loading;
  loading->check = start_check(load);
  if (!loading->check) give_up(loading);
  // Include paths start from the analysis's folder, and messages say so;
  // prose is passed over as the check's own listener would.
  set_check_folder(loading->check, loading->analysis->folder.c_str());
  loading->listener.hears_first = check_listener(loading->check)->hears_first;
  loading->listener.comment_mark = check_listener(loading->check)->comment_mark;
  load->listener = &loading->listener;
  process_file(load, steps->path, 1);
  finish_check(loading->check);
}

}  // namespace

std::string folder_of(const Workspace& workspace, const Document& document) {
  if (!workspace.working_directory.empty()) return workspace.working_directory;
  const std::string* innermost = nullptr;
  for (const std::string& folder : workspace.folders) {
    if (!folder.empty() &&
        relative_path(folder, document.path, workspace.path_style) &&
        (!innermost || folder.size() > innermost->size())) {
      innermost = &folder;
    }
  }
  if (innermost) return *innermost;
  if (document.path.empty()) {
    return workspace.folders.empty() ? std::string() : workspace.folders[0];
  }
  return parent_folder(document.path, workspace.path_style);
}

std::string path_from(const std::string& folder, const std::string& path,
                      PathStyle style) {
  if (folder.empty()) return path;
  return relative_path(folder, path, style).value_or(path);
}

namespace {

// Says that the server ran out of memory, where it can.
void say_out_of_memory(Analysis* analysis) {
  guarded([&] {
    analysis->diagnostics.clear();
    analysis->diagnostics.push_back(
        {0, 0, 0, 1, "the server ran out of memory for this analysis"});
  });
}

}  // namespace

std::unique_ptr<Analysis> analyse(const Workspace& workspace,
                                  const Document& document) {
  std::unique_ptr<Analysis> analysis;
  // A load holds fixed tables: too large for the stack.
  std::unique_ptr<Load> load;
  std::unique_ptr<Loading> owned;
  bool made = guarded([&] {
    analysis = std::make_unique<Analysis>();
    analysis->uri = document.uri;
    analysis->version = document.version;
    analysis->folder = folder_of(workspace, document);
    analysis->files.push_back(document.path.empty() ? document.uri
                                                    : document.path);
    analysis->depends.push_back(analysis->files[0]);
    analysis->main_path =
        document.path.empty()
            ? document.uri
            : path_from(analysis->folder, document.path, workspace.path_style);
    load = std::make_unique<Load>();
    owned = std::make_unique<Loading>();
    owned->texts.push_back(document.text);
  });
  if (!made) {
    if (analysis) say_out_of_memory(analysis.get());
    return analysis;
  }
  Loading* loading = owned.get();
  start_load(load.get());
  loading->listener = {hear_prose, file_begins, line_heard, file_ends,
                       failure_heard};
  loading->resolver = {resolve_file};
  loading->load = load.get();
  loading->workspace = &workspace;
  loading->document = &document;
  loading->analysis = analysis.get();

  LoadFailure failure;
  load->keep_going = true;
  load->resolver = &loading->resolver;
  Steps steps = {loading, analysis->main_path.c_str()};
  bool loaded = run_protected(load.get(), check_and_load, &steps, &failure);
  Check* check = loading->check;
  if (check && !loaded) abandon_check(check);
  bool collected = check && guarded([&] { collect(loading, loaded, failure); });
  if (!collected) say_out_of_memory(analysis.get());
  if (!loaded) free_load_failure(&failure);
  release_task_lines(load.get());
  end_check(check);
  return analysis;
}

namespace {

// The includes of a document being formatted, read as its analysis reads
// them: open buffers first, else regular files, from the document's folder.
struct FormatIncludes {
  Resolver resolver;  // first: the formatter hands it back as this
  const Workspace* workspace;
  std::string folder;
  std::deque<std::string> kept;  // what the formatter's loads point into
};

Resolved resolve_for_format(Resolver* self, const char* path,
                            const char* /*including*/) {
  FormatIncludes* includes = reinterpret_cast<FormatIncludes*>(self);
  Resolved resolved = {Resolved::kRefused, nullptr, nullptr, 0,
                       "out of memory", nullptr};
  guarded([&] {
    const Workspace& workspace = *includes->workspace;
    if (includes->folder.empty() &&
        !is_absolute_path(path, workspace.path_style)) {
      resolved.reason =
          "a document in no workspace folder has no folder to read a "
          "relative path from";
      return;
    }
    std::string absolute = absolute_of(includes->folder, path,
                                       workspace.path_style);
    std::string text;
    if (const Document* open = find_document_by_path(workspace, absolute)) {
      text = open->text;
    } else {
      std::string reason;
      if (!read_regular_file(absolute, kMaxIncludedFileSize, &text, &reason)) {
        includes->kept.push_back(std::move(reason));
        resolved.reason = includes->kept.back().c_str();
        return;
      }
    }
    includes->kept.push_back(std::move(text));
    const std::string& held = includes->kept.back();
    includes->kept.push_back(std::move(absolute));
    resolved = {Resolved::kText, path, held.data(), held.size(), nullptr,
                includes->kept.back().c_str()};
  });
  return resolved;
}

}  // namespace

bool format_document(const Workspace& workspace, const Document& document,
                     std::string* formatted, std::string* why) {
  FormatIncludes includes;
  includes.resolver = {resolve_for_format};
  includes.workspace = &workspace;
  includes.folder = folder_of(workspace, document);
  const std::string path =
      document.path.empty()
          ? document.uri
          : path_from(includes.folder, document.path, workspace.path_style);
  FormatBuffer out = {};
  FormatReport report = {};
  FormatOutcome outcome =
      format_text(path.c_str(), document.text.data(), document.text.size(),
                  &includes.resolver, &out, &report);
  bool changed = outcome == kFormatChanged;
  if (changed) {
    formatted->assign(out.bytes, out.length);
  } else if (outcome != kFormatUnchanged) {
    char* message = format_outcome_message(path.c_str(), report);
    *why = message ? message : "the formatter ran out of memory";
    free(message);
  }
  free_format_buffer(&out);
  free_format_report(&report);
  return changed;
}
