// answers.cpp: the server's answers, from the last analysis of each open
// document: its diagnostics, and navigation from its index of what the
// loader told of each line.
#include "answers.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "files.h"
#include "text.h"

// ---- Positions ------------------------------------------------------------

// The text of a line of a file of the analysis: as the loader read it, else
// as the open document holds it.
std::string line_of(const Workspace& workspace, const Analysis& analysis,
                    int file, int64_t line) {
  // The loader's text comes first because it is what the analysis was made from; lines are keyed
  // by file index and a line number that counts from 1.
  auto known = analysis.lines.find({file, line});
  if (known != analysis.lines.end()) return known->second;
  // A line below 1 stands for no line of the file, and line - 1 further down would go negative.
  if (line < 1) return "";
  const Document* document = nullptr;
  // File 0 is the analysed document itself, so it is found by its URI. Other indexes are looked up
  // by path, and give text only while such a document is open.
  if (file == 0) {
    auto open = workspace.documents.find(analysis.uri);
    if (open != workspace.documents.end()) document = &open->second;
  } else {
    document = find_document_by_path(workspace, analysis.files[file]);
  }
  if (!document) return "";
  // The document's line table counts from 0, the analysis from 1.
  return std::string(document->lines.line(document->text, line - 1));
}

// Both numbers are already as the client counts them: from 0, with the character in the client's
// encoding.
json position_json(int64_t line, int64_t character) {
  return {{"line", line}, {"character", character}};
}

json range_of(const Workspace& workspace, const Analysis& analysis,
              const Place& place) {
  std::string text = line_of(workspace, analysis, place.file, place.line);
  int64_t line = place.line > 0 ? place.line - 1 : 0;
  return {{"start", position_json(line, client_column(text, place.start,
                                                      workspace.encoding))},
          {"end", position_json(line, client_column(text, place.end,
                                                    workspace.encoding))}};
}

// For file 0 the URI goes back just as the analysis holds it, rather than being rebuilt from a
// path, which might spell it otherwise.
std::string uri_of(const Workspace& workspace, const Analysis& analysis,
                   int file) {
  if (file == 0) return analysis.uri;
  return client_uri(workspace, analysis.files[file]);
}

json location_of(const Workspace& workspace, const Analysis& analysis,
                 const Place& place) {
  return {{"uri", uri_of(workspace, analysis, place.file)},
          {"range", range_of(workspace, analysis, place)}};
}

// A diagnostic as the client takes it.
json diagnostic_json(const Diagnostic& diagnostic) {
  // A diagnostic that belongs to no line (0) is shown on the first one.
  int64_t line = diagnostic.line > 0 ? diagnostic.line - 1 : 0;
  // The range runs from the start of the line to end_character, which is passed on without
  // conversion: it must already count in the client's units.
  json said = {{"range",
           {{"start", position_json(line, 0)},
            {"end", position_json(line, diagnostic.end_character)}}},
          {"severity", diagnostic.severity},
          {"source", "tovi"},
          {"message", diagnostic.message}};
  // The member is left out when there is no code, instead of being sent as an empty string.
  if (!diagnostic.code.empty()) said["code"] = diagnostic.code;
  return said;
}

namespace {

// ---- The documents' analyses ---------------------------------------------

bool same_diagnostic(const Diagnostic& a, const Diagnostic& b) {
  // The file index is not compared: the same file may have a different index in each analysis, and
  // callers compare only diagnostics bound for one URI.
  return a.line == b.line && a.end_character == b.end_character &&
         a.severity == b.severity && a.message == b.message &&
         a.code == b.code;
}

// Compares the message by its size and hash, so that the record of what was sent need not hold the
// message itself.
bool same_said(const Analyses::Published::Said& a,
               const Analyses::Published::Said& b) {
  return a.line == b.line && a.end_character == b.end_character &&
         a.severity == b.severity && a.message_size == b.message_size &&
         a.message_hash == b.message_hash;
}

// The set holds pointers into the analyses, so equality has to look at what they point to; the
// default would compare addresses and find no repeats.
struct SameDiagnostic {
  bool operator()(const Diagnostic* a, const Diagnostic* b) const {
    return same_diagnostic(*a, *b);
  }
};

struct DiagnosticHash {
  // Only the message and the line are hashed. Diagnostics that compare equal agree in both, as a
  // hash set needs; those that differ only in severity or code share a bucket and are told apart
  // by SameDiagnostic.
  size_t operator()(const Diagnostic* diagnostic) const {
    return std::hash<std::string>()(diagnostic->message) ^
           std::hash<int64_t>()(diagnostic->line) * 31;
  }
};

// The body of a publishDiagnostics notification, written into *body, whose
// room is kept from one to the next (a large file's diagnostics make
// megabytes, and fresh memory costs more than the writing): the library
// writes the message with no diagnostics, and each diagnostic's JSON text
// goes where it wrote the empty array. (No string that the library writes
// holds '"diagnostics":[]' unescaped but the member itself.)
void write_publish(const std::string& uri, const Document* open,
                   const std::vector<std::string>& diagnostics,
                   std::string* body) {
  json params = {{"uri", uri}, {"diagnostics", json::array()}};
  // Only an open document has a version to report.
  if (open) params["version"] = open->version;
  std::string empty = dump_text(
      make_notification("textDocument/publishDiagnostics", std::move(params)));
  static const char kEmpty[] = "\"diagnostics\":[]";
  // kEmpty is 16 characters, and sizeof counts its closing zero too, giving 17. Less 2, that is 15
  // past the match, the index of ']', so the texts are inserted between the brackets.
  const size_t at = empty.find(kEmpty) + sizeof kEmpty - 2;  // at ']'
  // Room for one comma per diagnostic, one more than is written, so the appends below do not
  // reallocate.
  size_t size = empty.size() + diagnostics.size();
  for (const std::string& text : diagnostics) size += text.size();
  body->clear();
  body->reserve(size);
  body->append(empty, 0, at);
  for (size_t i = 0; i < diagnostics.size(); i++) {
    if (i > 0) *body += ',';
    *body += diagnostics[i];
  }
  // The rest of the message, from ']' on, closes the array and the objects around it.
  body->append(empty, at, std::string::npos);
}

// Makes a new analysis of an open document and puts it in place of the old. Pointers that
// analysis_for gave earlier for this URI are dead afterwards. Nothing is sent here: the flag set
// at the end tells publish_changes that there is something to compare.
void analyse_into(const Workspace& workspace, Analyses* analyses,
                  const Document& document) {
  std::unique_ptr<Analysis>& slot = analyses->of[document.uri];
  // Let go first: the new analysis takes the old one's memory, which the
  // system need not give afresh.
  slot.reset();
  slot = analyse(workspace, document);
  if (slot) {
    // Each new analysis gets a number of its own, so publish_changes can tell that a document was
    // analysed again without comparing the results.
    slot->number = analyses->next_number++;
  } else {
    // This also ends the life of slot, which refers into the map, so it must not be used after
    // this.
    analyses->of.erase(document.uri);  // no memory for even that
  }
  analyses->stale.erase(document.uri);
  analyses->unpublished = true;
}

}  // namespace

// The last analysis of uri, analysed again when it is out of date.
const Analysis* analysis_for(const Workspace& workspace, Analyses* analyses,
                             const std::string& uri) {
  auto open = workspace.documents.find(uri);
  // Only open documents are analysed here; for others the callers get null and give an empty
  // answer.
  if (open == workspace.documents.end()) return nullptr;
  auto known = analyses->of.find(uri);
  // A request may come between an edit and the next publish_changes, so a stale analysis is redone
  // here rather than answered from.
  if (known == analyses->of.end() || analyses->stale.count(uri)) {
    analyse_into(workspace, analyses, open->second);
    known = analyses->of.find(uri);
    // analyse_into removes the entry when no analysis could be made, so the second lookup can fail
    // too.
    if (known == analyses->of.end()) return nullptr;
  }
  // The analysis stays owned by analyses; the pointer holds until this URI is analysed again or
  // forgotten.
  return known->second.get();
}

// Both ends count, so a cursor just after the last character is still on the name: with start 4
// and end 7, columns 4 to 7 match. Places in included files never match, since the cursor is in
// file 0.
bool within(const Place& place, int64_t line, size_t column) {
  return place.file == 0 && place.line == line &&
         column >= static_cast<size_t>(place.start) &&
         column <= static_cast<size_t>(place.end);
}

// Finds what the cursor is on by trying each list of the index in turn. The result carries a copy
// of the name and place, and a target that only an include sets; kNothing comes back when no place
// matches.
Pointed pointed_at(const Workspace& workspace, const Analysis& index,
                   const std::string& uri, Position position) {
  Pointed pointed{Pointed::kNothing, "", {}, -1};
  auto open = workspace.documents.find(uri);
  if (open == workspace.documents.end()) return pointed;
  const Document& document = open->second;
  // The places hold byte columns, so the client's character is converted once here, and its line
  // is moved to counting from 1 below.
  size_t column = byte_column(document.lines.line(document.text, position.line),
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
  // An include has no name to look up; its target is the index of the file in the analysis, as
  // uri_of takes it.
  for (const IndexedInclude& include : index.includes) {
    look(Pointed::kInclude, "", include.place, include.target);
  }
  return pointed;
}

// Uses and definitions count alike, so a request on either one is answered by the name they share.
bool is_variable(const Pointed& pointed) {
  return pointed.kind == Pointed::kReference ||
         pointed.kind == Pointed::kDefinition;
}

bool is_task_name(const Pointed& pointed) {
  return pointed.kind == Pointed::kCall || pointed.kind == Pointed::kTask;
}

// The definition that a reference uses: the first of its name.
const IndexedDefinition* winning(const Analysis& index,
                                 const std::string& name) {
  // Relies on the index listing definitions in the order in which they take effect. The pointer
  // refers into the index and lives no longer than it.
  for (const IndexedDefinition& definition : index.definitions) {
    if (definition.name == name) return &definition;
  }
  return nullptr;
}

// The task that a call runs: the first of its name.
const IndexedTask* running(const Analysis& index, const std::string& name) {
  // Of several tasks with one name, the later ones are never returned, so definition and hover
  // agree on which one a call means.
  for (const IndexedTask& task : index.tasks) {
    if (task.name == name) return &task;
  }
  return nullptr;
}

// Where a place is, as the hover says it: FILE:LINE, FILE as a run from
// the folder names it.
std::string where(const Workspace& workspace, const Analysis& index,
                  const Place& place) {
  // The file index is used directly, even for 0, so the first entry of files has to be the
  // document itself.
  return path_from(index.folder, index.files[place.file],
                   workspace.path_style) +
         ":" + std::to_string(place.line);
}

// Records what a change to one document or file puts out of date. Open documents are only marked,
// and analysed later by publish_changes or by the next request that needs them; results for files
// on disk are dropped at once.
void mark_changed(const Workspace& workspace, Analyses* analyses,
                  const std::string& uri, const std::string& path) {
  if (workspace.documents.count(uri)) analyses->stale.insert(uri);
  // Without a path, no other analysis can be matched to the change by the files it read.
  if (path.empty()) return;
  // A file on disk analysed for the workspace is read again when it, or a
  // file it read, changes (an open buffer stands for its file).
  for (auto it = analyses->on_disk.begin(); it != analyses->on_disk.end();) {
    bool read = false;
    // An entry without an analysis has no list of what it read, so its own path stands in for the
    // list, and a change to that file still drops it.
    for (const std::string& file : it->second.analysis
                                       ? it->second.analysis->depends
                                       : std::vector<std::string>{it->first}) {
      read = read || same_path(file, path, workspace.path_style);
    }
    // Erasing gives the next iterator; stepping on from the erased one would be invalid.
    it = read ? analyses->on_disk.erase(it) : std::next(it);
  }
  for (const auto& [other_uri, analysis] : analyses->of) {
    // The changed document was dealt with above, and one already stale needs no second look at its
    // files.
    if (other_uri == uri || analyses->stale.count(other_uri)) continue;
    for (const std::string& read : analysis->depends) {
      if (same_path(read, path, workspace.path_style)) {
        analyses->stale.insert(other_uri);
        break;
      }
    }
  }
}

// Drops a document's analysis. Its diagnostics are not cleared at the client here: the flag makes
// the next publish_changes find that their source is gone.
void forget(Analyses* analyses, const std::string& uri) {
  auto known = analyses->of.find(uri);
  if (known == analyses->of.end()) return;
  analyses->of.erase(known);
  analyses->stale.erase(uri);
  analyses->unpublished = true;
}

// Brings stale analyses up to date, works out which analyses now speak for each URI, and sends
// only the lists that differ from what was last sent. It ends by clearing URIs that nothing speaks
// for any more.
void publish_changes(const Workspace& workspace, Analyses* analyses,
                     const SendBody& send) {
  // A copy, because analyse_into and the erase below take URIs out of the set while this loop
  // runs.
  std::vector<std::string> stale(analyses->stale.begin(),
                                 analyses->stale.end());
  for (const std::string& uri : stale) {
    auto open = workspace.documents.find(uri);
    if (open == workspace.documents.end()) {
      // A document no longer open has no text to analyse, so its mark is dropped.
      analyses->stale.erase(uri);
      continue;
    }
    analyse_into(workspace, analyses, open->second);
  }
  // The flag may also have been set by forget, or by a request that analysed a document, so it is
  // tested even when nothing was stale here.
  if (!analyses->unpublished) return;
  analyses->unpublished = false;
  // Where each URI's diagnostics come from now: an open document's from its
  // own analysis, a file that is not open from every analysis that read it.
  std::map<std::string, std::vector<std::pair<uint64_t, int>>> sources;
  std::map<uint64_t, const Analysis*> by_number;
  for (const auto& [uri, analysis] : analyses->of) {
    uint64_t number = analysis->number;
    by_number[number] = analysis.get();
    // Added even when the analysis has no diagnostics, so that an empty list goes out and clears
    // the ones shown before.
    sources[uri].push_back({number, 0});
    for (size_t file = 1; file < analysis->files.size(); file++) {
      // An open document's own analysis answers for it, and reads its current text; adding this
      // one as well would mix two views of the file.
      if (find_document_by_path(workspace, analysis->files[file])) continue;
      sources[client_uri(workspace, analysis->files[file])].push_back(
          {number, static_cast<int>(file)});
    }
  }
  for (auto& [uri, from] : sources) {
    auto before = analyses->published.find(uri);
    // The same analyses with the same file indexes give the same diagnostics, so nothing need be
    // built. After an edit a source {5, 0} might become {8, 0}, and the URI is looked at again.
    if (before != analyses->published.end() && before->second.from == from) {
      continue;
    }
    // Each diagnostic is written as JSON text once: what was sent for this
    // URI from one analysis is kept, and a diagnostic that says what the
    // one in its place said then (most of a large file's, after a
    // keystroke) is taken as it was written.
    using Said = Analyses::Published::Said;
    const std::vector<Said>* old_said = nullptr;
    std::vector<std::string>* old_texts = nullptr;
    if (before != analyses->published.end()) {
      old_said = &before->second.said;
      old_texts = &before->second.texts;
    }
    std::vector<std::string> texts;
    std::vector<Said> said;
    std::unordered_set<const Diagnostic*, DiagnosticHash, SameDiagnostic> seen;
    for (const auto& [number, file] : from) {
      for (const Diagnostic& diagnostic : by_number[number]->diagnostics) {
        // One analysis holds the diagnostics of each file it read; only those of the file behind
        // this URI are wanted.
        if (diagnostic.file != file) continue;
        // The same from two analyses once.
        if (from.size() > 1 && !seen.insert(&diagnostic).second) continue;
        const Said now = {diagnostic.line, diagnostic.end_character,
                          diagnostic.severity, diagnostic.message.size(),
                          std::hash<std::string>()(diagnostic.message)};
        // The position in the new list, which is compared with the same position in the old one.
        // If a diagnostic is added at the front, the later ones shift by one and are mostly
        // written afresh.
        size_t k = texts.size();
        if (old_said && k < old_said->size() && k < old_texts->size() &&
            same_said((*old_said)[k], now)) {
          // Moving empties the old text, which does no harm: each position is taken at most once,
          // and the old record is replaced below.
          texts.push_back(std::move((*old_texts)[k]));
        } else {
          texts.push_back(dump_text(diagnostic_json(diagnostic)));
        }
        said.push_back(now);
      }
    }
    auto open = workspace.documents.find(uri);
    std::string& body = analyses->body;
    write_publish(uri,
                  open != workspace.documents.end() ? &open->second : nullptr,
                  texts, &body);
    // The hash is of the whole body, version included, so an open document with a new version is
    // sent again even if its diagnostics are unchanged.
    size_t hash = std::hash<std::string>()(body);
    // Must be worked out before the assignment below, which overwrites the very record that before
    // points to.
    bool same =
        before != analyses->published.end() && before->second.hash == hash;
    analyses->published[uri] = {from, hash, std::move(said), std::move(texts)};
    if (!same) send(body);
  }
  // URIs that were published earlier and have no source now, such as a closed document or a file
  // no longer included. An empty list makes the client take its old diagnostics away.
  for (auto it = analyses->published.begin();
       it != analyses->published.end();) {
    if (sources.count(it->first)) {
      ++it;
      continue;
    }
    write_publish(it->first, nullptr, {}, &analyses->body);
    send(analyses->body);
    // Only after sending, since the body is made from the entry's own key.
    it = analyses->published.erase(it);
  }
}

json answer_definition(const Workspace& workspace, Analyses* analyses,
                       const std::string& uri, Position position) {
  const Analysis* index = analysis_for(workspace, analyses, uri);
  // A null pointer becomes JSON null, the protocol's answer for no result.
  if (!index) return nullptr;
  Pointed pointed = pointed_at(workspace, *index, uri, position);
  if (is_variable(pointed)) {
    const IndexedDefinition* definition = winning(*index, pointed.name);
    // The place may be in another file; location_of picks the URI from the place's file index. A
    // name without a definition falls through to null.
    if (definition) return location_of(workspace, *index, definition->place);
  } else if (is_task_name(pointed)) {
    const IndexedTask* task = running(*index, pointed.name);
    if (task) return location_of(workspace, *index, task->header);
  } else if (pointed.kind == Pointed::kInclude && pointed.target >= 0) {
    // An include leads to the very start of the file it names. With a target below 0 there is no
    // file to show, and the answer is null.
    return {{"uri", uri_of(workspace, *index, pointed.target)},
            {"range",
             {{"start", position_json(0, 0)}, {"end", position_json(0, 0)}}}};
  }
  return nullptr;
}

json answer_hover(const Workspace& workspace, Analyses* analyses,
                  const std::string& uri, Position position) {
  const Analysis* index = analysis_for(workspace, analyses, uri);
  if (!index) return nullptr;
  Pointed pointed = pointed_at(workspace, *index, uri, position);
  // Markdown to a client that takes it, else the same words as plain text.
  const bool markdown = workspace.markdown_hover;
  // Backquotes mark code in Markdown but would show as they are in plain text, where plain quotes
  // take their place.
  auto code = [&](const std::string& text) {
    return markdown ? "`" + text + "`" : "'" + text + "'";
  };
  std::string text;
  if (is_variable(pointed)) {
    const IndexedDefinition* first = winning(*index, pointed.name);
    if (!first) return nullptr;
    text = code(pointed.name) + " = " + code(first->value) + "\n\nDefined at " +
           where(workspace, *index, first->place) + ".";
    std::string later;
    for (const IndexedDefinition& definition : index->definitions) {
      // Compares addresses, not values, so a second definition with the same name and value is
      // still listed as a later one.
      if (&definition == first || definition.name != pointed.name) continue;
      later += (later.empty() ? "" : ", ") +
               where(workspace, *index, definition.place) + " (" +
               code(definition.value) + ")";
    }
    if (!later.empty()) {
      text += "\n\nNever used, since the first definition wins: " + later + ".";
    }
  } else if (is_task_name(pointed)) {
    const IndexedTask* task = running(*index, pointed.name);
    if (!task) {
      // A call of an unknown task still gets a hover that says so, while a variable without a
      // definition gets none.
      text = "No task is named " + code(pointed.name) + ".";
    } else {
      text = "task " + code(task->name) + ", " +
             where(workspace, *index, task->header);
      if (!task->lines.empty()) {
        // Plain text has no fence, so the body is set off by four spaces before each line.
        text += markdown ? "\n\n```tovi\n" : "\n\n";
        for (const std::string& line : task->lines) {
          text += (markdown ? "" : "    ") + line + "\n";
        }
        if (markdown) text += "```";
      }
    }
  } else if (pointed.kind == Pointed::kInclude && pointed.target >= 0) {
    text = code(index->files[pointed.target]);
  } else {
    return nullptr;
  }
  // The range is that of the name under the cursor, not of the definition described, so the client
  // knows what the hover belongs to.
  return {{"contents",
           {{"kind", markdown ? "markdown" : "plaintext"}, {"value", text}}},
          {"range", range_of(workspace, *index, pointed.place)}};
}

json answer_document_symbols(const Workspace& workspace, Analyses* analyses,
                             const std::string& uri) {
  const Analysis* index = analysis_for(workspace, analyses, uri);
  // No analysis gives an empty list, not null.
  json symbols = json::array();
  if (!index) return symbols;
  // Tasks, each with its body, and the variables it defines, in the
  // order of the file: DocumentSymbols, or SymbolInformation to a client
  // that shows no hierarchy.
  constexpr int kFunction = 12, kVariable = 13;
  // The ranges are taken by value and moved into the item. The flat form has no room for the
  // detail or the selection, and needs the URI in each item instead.
  auto add_symbol = [&](json* list, const std::string& name,
                        const std::string& detail, int kind, json range,
                        json selection) {
    if (workspace.hierarchical_symbols) {
      list->push_back({{"name", name},
                       {"detail", detail},
                       {"kind", kind},
                       {"range", std::move(range)},
                       {"selectionRange", std::move(selection)}});
    } else {
      list->push_back(
          {{"name", name},
           {"kind", kind},
           {"location", {{"uri", uri}, {"range", std::move(range)}}}});
    }
  };
  for (const IndexedTask& task : index->tasks) {
    // The index also holds tasks from included files, which are not part of this document's
    // outline.
    if (task.header.file != 0) continue;
    json selection = range_of(workspace, *index, task.header);
    std::string last = line_of(workspace, *index, 0, task.last_line);
    json range = {{"start", position_json(task.header.line - 1, 0)},
                  {"end", position_json(task.last_line - 1,
                                        client_column(last, last.size(),
                                                      workspace.encoding))}};
    // A symbol's name may not be empty in the protocol, so a task without a name is shown as two
    // quotes.
    add_symbol(&symbols, task.name.empty() ? "''" : task.name, "task",
               kFunction, std::move(range), std::move(selection));
  }
  for (const IndexedDefinition& definition : index->definitions) {
    if (definition.place.file != 0) continue;
    json selection = range_of(workspace, *index, definition.place);
    std::string text = line_of(workspace, *index, 0, definition.place.line);
    // A definition takes one line: the range is the whole line, and the selection inside it just
    // the definition's place.
    json range = {{"start", position_json(definition.place.line - 1, 0)},
                  {"end", position_json(definition.place.line - 1,
                                        client_column(text, text.size(),
                                                      workspace.encoding))}};
    add_symbol(&symbols, definition.name, definition.value, kVariable,
               std::move(range), std::move(selection));
  }
  return symbols;
}

namespace {

// The protocol numbers completion items apart from document symbols: a function is 3 here but 12
// in the symbol list.
constexpr int kFunctionItem = 3, kVariableItem = 6, kFileItem = 17,
              kFolderItem = 19, kKeywordItem = 14;

// What each keyword does, as a completion item says it.
const char* keyword_detail(std::string_view word) {
  // A word not tested for gets the text for include at the end, so a new keyword needs its own
  // line before that.
  if (word == "print") return "print TEXT: writes TEXT and a line break";
  if (word == "call") return "call TASK: runs TASK, then goes on";
  if (word == "cmd") return "cmd COMMAND: runs COMMAND; a failure ends the run";
  if (word == "exit") return "exit CODE: ends the run with CODE";
  if (word == "task")
    return "task NAME: starts a task; its indented lines follow";
  return "include PATH: loads PATH here, from the folder of the run";
}

// The end of a line's part that the loader reads: its comment cut off.
size_t comment_start(std::string_view line) {
  // A '#' right after a backslash does not start a comment. In "print a\#b # c" the one at 8 is
  // passed over and 11 is returned; without a comment the result is the line's length.
  for (size_t at = 0; at < line.size(); at++) {
    if (line[at] == '#' && (at == 0 || line[at - 1] != '\\')) return at;
  }
  return line.size();
}

// The files and folders that an include path being typed may go on with,
// read from where the load reads it.
void add_paths(const Workspace& workspace, const Document& document,
               std::string_view typed, json range, json* items) {
  // A path with a variable in it names no folder until the variable is replaced, so nothing is
  // offered.
  if (typed.find("$(") != std::string_view::npos) return;
  const bool windows = workspace.path_style == PathStyle::kWindows;
  // Splits what is typed at its last separator: "lib/ut" gives the folder "lib/" to list and the
  // start "ut". On Windows a backslash separates too.
  const size_t slash = typed.find_last_of(windows ? "/\\" : "/");
  const std::string folder_part(
      slash == std::string_view::npos ? "" : typed.substr(0, slash + 1));
  const std::string_view start =
      slash == std::string_view::npos ? typed : typed.substr(slash + 1);
  const std::string base = folder_of(workspace, document);
  // A relative path needs a folder to start from, while an absolute one can be listed without it.
  if (base.empty() && !is_absolute_path(folder_part, workspace.path_style)) {
    return;
  }
  const std::string folder = resolve_path(
      base, folder_part.empty() ? "." : folder_part, workspace.path_style);
  std::vector<FolderEntry> entries;
  // A folder that cannot be listed, perhaps because its name is only half typed, simply adds no
  // items.
  if (!list_folder(folder, &entries)) return;
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) {
              return a.name < b.name;
            });
  for (const FolderEntry& entry : entries) {
    // Hidden entries only to a path that asks for them.
    if (entry.name[0] == '.' && (start.empty() || start[0] != '.')) continue;
    // A folder's item ends in '/', so that typing can go on inside it. Entries are not matched
    // against what is typed, apart from the leading dot; narrowing the list is left to the client.
    const std::string text = entry.name + (entry.folder ? "/" : "");
    items->push_back({{"label", text},
                      {"kind", entry.folder ? kFolderItem : kFileItem},
                      {"detail", entry.folder ? "folder" : "file"},
                      {"textEdit", {{"range", range}, {"newText", text}}}});
  }
}

}  // namespace

// Decides from the text before the cursor what is being typed, trying in turn an open variable
// reference, the task of a call, an include path and a keyword. The first that fits answers alone,
// even if it finds nothing to offer. Columns inside are bytes, and are converted only when a range
// is written.
json answer_completion(const Workspace& workspace, Analyses* analyses,
                       const std::string& uri, Position position) {
  json items = json::array();
  auto open = workspace.documents.find(uri);
  if (open == workspace.documents.end()) return items;
  const Document& document = open->second;
  const std::string_view line =
      document.lines.line(document.text, position.line);
  const size_t cursor =
      byte_column(line, position.character, workspace.encoding);
  const std::string_view before = line.substr(0, cursor);
  // Edits stop at the comment, but never before the cursor: in "print a # b" the comment is at 8,
  // so a cursor at 3 gives 8 and one at 10 gives 10.
  const size_t cut = std::max(comment_start(line), cursor);
  // Each item replaces the word under the cursor, [from, to) of the line.
  auto edit_range = [&](size_t from, size_t to) -> json {
    const int64_t row = position.line;
    return {{"start",
             position_json(row, client_column(line, from, workspace.encoding))},
            {"end",
             position_json(row, client_column(line, to, workspace.encoding))}};
  };
  // The end of the word that starts at or runs through from, so completing in the middle of a word
  // replaces its tail too.
  auto word_end = [&](size_t from) {
    size_t end = from;
    while (end < cut && !is_whitespace(line[end])) end++;
    return end;
  };
  const bool markdown = workspace.markdown_hover;
  auto documentation = [&](const std::string& text) -> json {
    return {{"kind", markdown ? "markdown" : "plaintext"}, {"value", text}};
  };
  auto code = [&](const std::string& text) {
    return markdown ? "`" + text + "`" : "'" + text + "'";
  };
  // The last "$(" before the cursor counts, and only while no ')' has closed it.
  size_t reference = before.rfind("$(");
  if (reference != std::string::npos &&
      before.find(')', reference) == std::string::npos) {
    const Analysis* index = analysis_for(workspace, analyses, uri);
    if (!index) return items;
    // An existing ')' stays outside the range and is kept. In "print $(name)" with the cursor at
    // 10, the reference is at 6 and the ')' at 12, so bytes 8 to 12 are replaced. Without one
    // before the comment, the range ends with the word.
    const size_t close = line.find(')', cursor);
    const json range =
        edit_range(reference + 2, close != std::string_view::npos && close < cut
                                      ? close
                                      : word_end(cursor));
    std::set<std::string> seen;
    for (const IndexedDefinition& definition : index->definitions) {
      // Only the first definition of a name passes, which is the one winning would return.
      if (!seen.insert(definition.name).second) continue;
      std::string text = code(definition.name) + " = " +
                         code(definition.value) + "\n\nDefined at " +
                         where(workspace, *index, definition.place) +
                         ", the definition that wins.";
      items.push_back(
          {{"label", definition.name},
           {"kind", kVariableItem},
           {"detail", definition.value},
           {"documentation", documentation(text)},
           {"textEdit", {{"range", range}, {"newText", definition.name}}}});
    }
    return items;
  }
  size_t indent = 0;
  while (indent < before.size() && is_whitespace(before[indent])) indent++;
  std::string_view rest = before.substr(indent);
  bool indented = !before.empty() && (before[0] == ' ' || before[0] == '\t');
  // The keyword and a blank of either kind, as a run reads it.
  auto after_keyword = [&](std::string_view keyword) -> size_t {
    if (rest.size() <= keyword.size() ||
        rest.substr(0, keyword.size()) != keyword ||
        (rest[keyword.size()] != ' ' && rest[keyword.size()] != '\t')) {
      return 0;
    }
    size_t at = indent + keyword.size();
    while (at < cursor && is_whitespace(line[at])) at++;
    return at;
  };
  if (size_t operand = indented ? after_keyword("call") : 0) {
    const Analysis* index = analysis_for(workspace, analyses, uri);
    if (!index) return items;
    // A task's name may hold blanks: the rest of the line is the word.
    const json range = edit_range(operand, cut);
    std::set<std::string> seen;
    for (const IndexedTask& task : index->tasks) {
      // A task without a name cannot be offered as a word, and of tasks with the same name only
      // the first is, as that is the one a call runs.
      if (task.name.empty() || !seen.insert(task.name).second) continue;
      std::string text = "task " + code(task.name) + ", " +
                         where(workspace, *index, task.header);
      if (!task.lines.empty()) {
        text += markdown ? "\n\n```tovi\n" : "\n\n";
        for (const std::string& body : task.lines) {
          text += (markdown ? "" : "    ") + body + "\n";
        }
        if (markdown) text += "```";
      }
      items.push_back(
          {{"label", task.name},
           {"kind", kFunctionItem},
           {"detail", "task, " + where(workspace, *index, task.header)},
           {"documentation", documentation(text)},
           {"textEdit", {{"range", range}, {"newText", task.name}}}});
    }
    return items;
  }
  if (size_t path = after_keyword("include")) {
    const std::string_view typed = line.substr(path, cursor - path);
    const bool windows = workspace.path_style == PathStyle::kWindows;
    const size_t slash = typed.find_last_of(windows ? "/\\" : "/");
    // Only the part after the last separator is replaced, as add_paths offers names within one
    // folder, not whole paths.
    const size_t from =
        slash == std::string_view::npos ? path : path + slash + 1;
    // The end goes on to the next separator or the comment, then back over blanks, but not before
    // the cursor. In "include lib/util/a" with the cursor at 14, the range is 12 to 16, just
    // "util".
    size_t to = cursor;
    while (to < cut && line[to] != '/' && !(windows && line[to] == '\\')) to++;
    while (to > cursor && is_whitespace(line[to - 1])) to--;
    add_paths(workspace, document, typed, edit_range(from, to), &items);
    return items;
  }
  // A blank after the first word means the keyword is already finished, and its operand is free
  // text with nothing to offer.
  if (rest.find_first_of(" \t") != std::string_view::npos) return items;
  const json range = edit_range(indent, word_end(cursor));
  auto add_keyword = [&](const char* word) {
    items.push_back({{"label", word},
                     {"kind", kKeywordItem},
                     {"detail", keyword_detail(word)},
                     {"textEdit", {{"range", range}, {"newText", word}}}});
  };
  // Commands stand on indented lines, while task and include are offered only at the very start of
  // a line. A line that begins with some other whitespace gets neither.
  if (indented) {
    for (const char* word : kCommandWords) add_keyword(word);
  } else if (indent == 0) {
    for (const char* word : {"task", "include"}) add_keyword(word);
  }
  return items;
}

json answer_references(const Workspace& workspace, Analyses* analyses,
                       const std::string& uri, Position position,
                       bool include_declaration) {
  json locations = json::array();
  const Analysis* index = analysis_for(workspace, analyses, uri);
  if (!index) return locations;
  Pointed pointed = pointed_at(workspace, *index, uri, position);
  // The search goes by name through the whole index, so uses in included files are listed too,
  // each with its own URI.
  if (is_variable(pointed)) {
    // Each definition of the name counts as a declaration, not just the one that wins.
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
    // Tasks of the same name that a call would not run are listed as well, before the calls.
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
