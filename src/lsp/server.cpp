/*
 * Runs a language server over a pair of byte streams. serve reads messages one by one and gives
 * each to handle_message; handle_one parses it and passes it to the request or the notification
 * side. Requests are answered at once from the workspace and its analyses, while notifications
 * change the documents or folders and mark what is stale. Once no more input waits, publish
 * analyses what was marked and sends the diagnostics. The state moves from starting to running at
 * initialize and to shut down at shutdown, and decides what is accepted. A false passed up the
 * calls ends the loop with exit_status.
 */
#include "server.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "answers.h"
#include "files.h"
#include "fixes.h"
#include "rename.h"
#include "views.h"
#include "workspace_files.h"

namespace {

void log_line(const Server& server, std::string_view line) {
  // The log function is optional; without one the line is dropped.
  if (server.log) server.log(line);
}

// False means that the output is lost, and handlers pass it up so that serve stops. exit_status is
// set here because serve returns it in that case.
bool send(Server* server, const json& message) {
  if (write_message(server->write, message)) return true;
  log_line(*server, "cannot write standard output");
  server->exit_status = 1;
  return false;
}

// The pointer leads into params and is good as long as params is neither changed nor destroyed.
const std::string* document_uri(const json& params) {
  const json* document = member(params, "textDocument");
  return document ? string_member(*document, "uri") : nullptr;
}

// A Position: two whole numbers from 0 to 2^31 - 1, as LSP's uinteger.
std::optional<Position> parse_position(const json& value) {
  const std::optional<int64_t> line = integer_member(value, "line");
  const std::optional<int64_t> character = integer_member(value, "character");
  constexpr int64_t kMax = 0x7FFFFFFF;
  // A missing member, a fraction such as 1.5 and a negative number all give none, so code that
  // gets a Position need not test its range again.
  if (!line || !character || *line < 0 || *line > kMax || *character < 0 ||
      *character > kMax) {
    return std::nullopt;
  }
  return Position{*line, *character};
}

// Looks for "utf-8" in capabilities.general.positionEncodings. If a step of the path is missing or
// has another type, the answer is false and initialize settles on UTF-16, LSP's default.
bool offers_utf8(const json& params) {
  const json* capabilities = member(params, "capabilities");
  const json* general =
      capabilities ? member(*capabilities, "general") : nullptr;
  const json* encodings =
      general ? member(*general, "positionEncodings") : nullptr;
  if (!encodings || !encodings->is_array()) return false;
  for (const json& encoding : *encodings) {
    if (encoding == "utf-8") return true;
  }
  return false;
}

// A member reached through a path of object keys, or null.
const json* member_at(const json& value,
                      std::initializer_list<const char*> keys) {
  // Each step goes one object deeper. member gives null for a value that is no object, so a path
  // that runs into a string or a number ends there. The result points into value.
  const json* at = &value;
  for (const char* key : keys) {
    at = member(*at, key);
    if (!at) return nullptr;
  }
  return at;
}

// A JSON true and nothing else: a missing member, the number 1 and the string "true" all count as
// false.
bool is_true(const json* value) { return value && *value == true; }

// The paths of a list of WorkspaceFolders, in order.
void add_folders(const json* folders, Workspace* workspace) {
  // The member may be missing or null, which adds no folders.
  if (!folders || !folders->is_array()) return;
  for (const json& folder : *folders) {
    const std::string* uri = string_member(folder, "uri");
    std::optional<std::string> path =
        uri ? uri_to_path(*uri, workspace->path_style) : std::nullopt;
    // An entry without a uri, or with one that names no path, is passed over; the rest are still
    // added.
    if (!path) continue;
    bool known = false;
    for (const std::string& other : workspace->folders) {
      // same_path decides, so one folder spelt in two ways is kept once, at its first place in the
      // list.
      known = known || same_path(other, *path, workspace->path_style);
    }
    if (!known) workspace->folders.push_back(*path);
  }
}

// Takes what the client says of itself into the workspace and returns the capabilities. The order
// counts: the folders give the root, and the root is what a relative workingDirectory is resolved
// against.
json initialize(Server* server, const json& params) {
  Workspace& workspace = server->workspace;
  workspace.encoding =
      offers_utf8(params) ? PositionEncoding::kUtf8 : PositionEncoding::kUtf16;

  // rootUri goes in first and so becomes folders[0], the root. Clients often name the same folder
  // again in workspaceFolders, where add_folders passes it over.
  if (const std::string* uri = string_member(params, "rootUri")) {
    if (std::optional<std::string> root =
            uri_to_path(*uri, workspace.path_style)) {
      workspace.folders.push_back(*root);
    }
  }
  add_folders(member(params, "workspaceFolders"), &workspace);
  workspace.root = workspace.folders.empty() ? "" : workspace.folders[0];
  const json* options = member(params, "initializationOptions");
  const std::string* directory =
      options ? string_member(*options, "workingDirectory") : nullptr;
  if (directory && !directory->empty()) {
    std::string chosen =
        resolve_path(workspace.root, *directory, workspace.path_style);
    if (is_folder(chosen)) {
      workspace.working_directory = chosen;
    } else {
      // Said, not passed over: the documents are then read from their
      // workspace folders.
      server->warnings.push_back(
          "tovi: the working directory " + chosen +
          " does not exist; task files are read from their workspace "
          "folders instead");
    }
  }
  // What the client takes.
  const json* formats = member_at(
      params, {"capabilities", "textDocument", "hover", "contentFormat"});
  // A list that is there decides: ["plaintext"] turns markdown off. With no list, or an empty one,
  // markdown_hover keeps the value it had.
  if (formats && formats->is_array() && !formats->empty()) {
    workspace.markdown_hover = false;
    for (const json& format : *formats) {
      if (format == "markdown") workspace.markdown_hover = true;
    }
  }
  workspace.hierarchical_symbols = is_true(
      member_at(params, {"capabilities", "textDocument", "documentSymbol",
                         "hierarchicalDocumentSymbolSupport"}));
  // Read here and used by register_watchers, once the client has sent "initialized".
  server->can_register_watchers = is_true(
      member_at(params, {"capabilities", "workspace", "didChangeWatchedFiles",
                         "dynamicRegistration"}));

  // From here on a second initialize is refused, and notifications other than exit are acted on.
  server->state = Server::State::kRunning;
  const bool utf8 = workspace.encoding == PositionEncoding::kUtf8;
  // What is offered here must agree with is_answered_request and the branches of answer_request,
  // or a client sends requests that are refused. A change of 2 is LSP's incremental sync:
  // did_change then gets ranges to replace, not whole texts.
  return {{"capabilities",
           {{"positionEncoding", utf8 ? "utf-8" : "utf-16"},
            {"textDocumentSync",
             {{"openClose", true},
              {"change", 2},
              {"save", {{"includeText", false}}}}},
            {"workspace",
             {{"workspaceFolders",
               {{"supported", true}, {"changeNotifications", true}}}}},
            {"definitionProvider", true},
            {"hoverProvider", true},
            {"documentSymbolProvider", true},
            {"referencesProvider", true},
            {"completionProvider",
             {{"triggerCharacters", json::array({"(", " ", "/"})}}},
            {"codeLensProvider", {{"resolveProvider", false}}},
            {"renameProvider", {{"prepareProvider", true}}},
            {"documentLinkProvider", {{"resolveProvider", false}}},
            {"foldingRangeProvider", true},
            {"documentHighlightProvider", true},
            {"workspaceSymbolProvider", true},
            {"semanticTokensProvider",
             {{"legend", semantic_tokens_legend()},
              {"full", true},
              {"range", true}}},
            {"inlayHintProvider", true},
            {"documentFormattingProvider", true},
            {"codeActionProvider",
             {{"codeActionKinds", json::array({kQuickFix, kFixAll})}}}}},
          {"serverInfo", {{"name", "tovi-lsp"}, {"version", TOVI_VERSION}}}};
}

// Decides between answer_request and METHOD_NOT_FOUND. A method added here needs its own branch in
// answer_request as well, where a name without one falls through to the answer for references.
bool is_answered_request(const std::string& method) {
  for (const char* answered :
       {"textDocument/definition", "textDocument/hover",
        "textDocument/documentSymbol", "textDocument/completion",
        "textDocument/references", "textDocument/codeLens",
        "textDocument/prepareRename", "textDocument/rename",
        "textDocument/documentLink", "textDocument/foldingRange",
        "textDocument/documentHighlight", "workspace/symbol",
        "textDocument/semanticTokens/full", "textDocument/semanticTokens/range",
        "textDocument/inlayHint", "textDocument/codeAction",
        "textDocument/formatting"}) {
    if (method == answered) return true;
  }
  return false;
}

// The lines of a Range member, or none.
std::optional<LineRange> parse_lines(const json& params) {
  const json* range = member(params, "range");
  const json* start = range ? member(*range, "start") : nullptr;
  const json* end = range ? member(*range, "end") : nullptr;
  const std::optional<Position> from =
      start ? parse_position(*start) : std::nullopt;
  const std::optional<Position> to = end ? parse_position(*end) : std::nullopt;
  if (!from || !to) return std::nullopt;
  return LineRange{from->line, to->line};
}

// The answer to a request of is_answered_request, or none when its params
// are not as LSP says (then *why says what is wrong) or the request is
// refused (then *refusal says why).
std::optional<json> answer_request(Server* server, const std::string& method,
                                   const json& params, std::string* why,
                                   std::string* refusal) {
  const Workspace& workspace = server->workspace;
  Analyses* analyses = &server->analyses;
  // This comes before the uri check because the request names no document. A missing query counts
  // as an empty one.
  if (method == "workspace/symbol") {
    const std::string* query = string_member(params, "query");
    return answer_workspace_symbols(workspace, analyses, query ? *query : "");
  }
  const std::string* uri = document_uri(params);
  if (!uri) {
    *why = "no textDocument.uri";
    return std::nullopt;
  }
  if (method == "textDocument/formatting") {
    return answer_formatting(workspace, analyses, *uri);
  }
  if (method == "textDocument/documentSymbol") {
    return answer_document_symbols(workspace, analyses, *uri);
  }
  if (method == "textDocument/codeLens") {
    return answer_code_lenses(workspace, analyses, *uri);
  }
  if (method == "textDocument/documentLink") {
    return answer_document_links(workspace, analyses, *uri);
  }
  if (method == "textDocument/foldingRange") {
    return answer_folding_ranges(workspace, analyses, *uri);
  }
  if (method == "textDocument/semanticTokens/full") {
    return answer_semantic_tokens(workspace, analyses, *uri, std::nullopt);
  }
  if (method == "textDocument/semanticTokens/range" ||
      method == "textDocument/inlayHint" ||
      method == "textDocument/codeAction") {
    // These three need a range, not a position, so they must be dealt with before the position
    // check below.
    const std::optional<LineRange> lines = parse_lines(params);
    if (!lines) {
      *why = "no valid range";
      return std::nullopt;
    }
    if (method == "textDocument/codeAction") {
      // context.only: the kinds asked for; absent, every kind.
      const json* only = member_at(params, {"context", "only"});
      std::vector<std::string> kinds;
      if (only && only->is_array()) {
        for (const json& kind : *only) {
          if (kind.is_string()) kinds.push_back(kind.get<std::string>());
        }
      }
      // A null list stands for every kind. An only that is an empty array is passed as an empty
      // list, which is not the same.
      return answer_code_actions(workspace, analyses, *uri, *lines,
                                 only && only->is_array() ? &kinds : nullptr);
    }
    if (method == "textDocument/inlayHint") {
      return answer_inlay_hints(workspace, analyses, *uri, *lines);
    }
    return answer_semantic_tokens(workspace, analyses, *uri, *lines);
  }
  // Every method still left asks about one position in the document.
  const json* value = member(params, "position");
  const std::optional<Position> position =
      value ? parse_position(*value) : std::nullopt;
  if (!position) {
    *why = "no valid position";
    return std::nullopt;
  }
  if (method == "textDocument/definition") {
    return answer_definition(workspace, analyses, *uri, *position);
  }
  if (method == "textDocument/hover") {
    return answer_hover(workspace, analyses, *uri, *position);
  }
  if (method == "textDocument/completion") {
    return answer_completion(workspace, analyses, *uri, *position);
  }
  if (method == "textDocument/documentHighlight") {
    return answer_document_highlight(workspace, analyses, *uri, *position);
  }
  if (method == "textDocument/prepareRename" ||
      method == "textDocument/rename") {
    json answer;
    if (method == "textDocument/prepareRename") {
      answer =
          answer_prepare_rename(workspace, analyses, *uri, *position, refusal);
    } else {
      const std::string* name = string_member(params, "newName");
      if (!name) {
        *why = "no newName";
        return std::nullopt;
      }
      answer =
          answer_rename(workspace, analyses, *uri, *position, *name, refusal);
    }
    // The refusal is tested, not the answer: a null answer without a refusal is a valid result,
    // saying that there is no name to rename here.
    if (!refusal->empty()) return std::nullopt;
    return answer;
  }
  // The last method of the list, textDocument/references, ends up here. Without
  // context.includeDeclaration the declaration is left out.
  const json* context = member(params, "context");
  const json* declaration =
      context ? member(*context, "includeDeclaration") : nullptr;
  return answer_references(workspace, analyses, *uri, *position,
                           declaration && *declaration == true);
}

bool handle_request(Server* server, Incoming* in) {
  const json& id = in->id;
  // The state checks come before any look at the method, so a request at the wrong time gets the
  // state's error even if its method is unknown.
  if (server->state == Server::State::kStarting && in->method != "initialize") {
    return send(server, make_error(id, SERVER_NOT_INITIALIZED,
                                   "the server has not been initialized"));
  }
  // After shutdown every request is refused, a second shutdown and an initialize included.
  if (server->state == Server::State::kShutDown) {
    return send(server, make_error(id, INVALID_REQUEST,
                                   "the server has been shut down"));
  }
  if (in->method == "initialize") {
    if (server->state != Server::State::kStarting) {
      return send(server, make_error(id, INVALID_REQUEST,
                                     "the server is already initialized"));
    }
    return send(server, make_response(id, initialize(server, in->params)));
  }
  if (in->method == "shutdown") {
    // Shutdown only sets the state and answers null. The loop goes on until exit, which then ends
    // with status 0.
    server->state = Server::State::kShutDown;
    return send(server, make_response(id, nullptr));
  }
  if (is_answered_request(in->method)) {
    std::string why, refusal;
    std::optional<json> answer =
        answer_request(server, in->method, in->params, &why, &refusal);
    // A refusal is a proper request that cannot be done, and its text is meant for the user; it is
    // told apart from params that are wrong, which answer with why.
    if (!answer && !refusal.empty()) {
      return send(server, make_error(id, REQUEST_FAILED, refusal));
    }
    if (!answer) {
      return send(server,
                  make_error(id, INVALID_PARAMS, in->method + ": " + why));
    }
    return send(server, make_response(id, std::move(*answer)));
  }
  return send(server,
              make_error(id, METHOD_NOT_FOUND, "unknown method " + in->method));
}

// Analyses what changed and publishes its diagnostics.
void publish(Server* server) {
  // publish_changes may call back many times and is not told of a failure, so after the first
  // failed write the flag drops the remaining bodies.
  bool written = true;
  publish_changes(
      server->workspace, &server->analyses, [&](std::string_view body) {
        // The header, then the body as it is: a copy of
        // megabytes saved.
        if (written) {
          // The header must come directly before its body, with no other write between them, or
          // the client loses track of where messages start.
          written =
              server->write(frame_header(body.size())) && server->write(body);
        }
      });
  if (!written) {
    log_line(*server, "cannot write standard output");
    server->exit_status = 1;
    // Nothing is returned, so done carries the failure to handle_message, which then ends the
    // loop.
    server->done = true;
  }
}

// The document at uri, or the file at path, changed.
void changed(Server* server, const std::string& uri, const std::string& path) {
  // This only marks. The analysing is left to publish, so several changes in a row cost one
  // analysis.
  mark_changed(server->workspace, &server->analyses, uri, path);
}

// The text of an object's string member, taken out of it.
std::optional<std::string> take_string(json* value, const char* key) {
  // The check comes first because operator[] on a changeable value would add a missing member, and
  // get_ref throws on another type.
  if (!string_member(*value, key)) return std::nullopt;
  // The text is moved, not copied, as a document can be large. The member stays in the object, but
  // its text must not be read again.
  return std::move((*value)[key].get_ref<std::string&>());
}

void did_open(Server* server, json* params) {
  // contains is false for params that are null or an array, so operator[] is reached only where
  // the member exists.
  json* item =
      params->contains("textDocument") ? &(*params)["textDocument"] : nullptr;
  const std::string* uri = item ? string_member(*item, "uri") : nullptr;
  std::optional<std::string> text =
      item ? take_string(item, "text") : std::nullopt;
  if (!uri || !text) {
    log_line(*server, "ignored a didOpen without textDocument.uri and .text");
    return;
  }
  Document document;
  document.uri = *uri;
  // A uri that stands for no file, such as one of an unsaved document, gives an empty path; the
  // document is still kept under its uri.
  document.path = uri_to_path(*uri, server->workspace.path_style).value_or("");
  document.version = integer_member(*item, "version").value_or(0);
  set_text(&document, std::move(*text));
  // Copied because document is moved from on the next line.
  std::string path = document.path;
  // Opening a uri that is already open replaces its text and version.
  server->workspace.documents[*uri] = std::move(document);
  changed(server, *uri, path);
}

// contentChanges as TextChanges, or none when one of them is not a
// TextDocumentContentChangeEvent.
std::optional<std::vector<TextChange>> parse_changes(json* params) {
  // A single bad entry rejects the whole list: its neighbours' ranges count on every edit being
  // made, so applying part of the list would leave the text out of step with the client's.
  if (!params->contains("contentChanges")) return std::nullopt;
  json& changes = (*params)["contentChanges"];
  if (!changes.is_array()) return std::nullopt;
  std::vector<TextChange> parsed;
  for (json& change : changes) {
    std::optional<std::string> text = take_string(&change, "text");
    if (!text) return std::nullopt;
    TextChange one;
    one.text = std::move(*text);
    // An entry without a range replaces the whole text, and whole keeps its default for it.
    if (const json* range = member(change, "range")) {
      const json* start = member(*range, "start");
      const json* end = member(*range, "end");
      const std::optional<Position> from =
          start ? parse_position(*start) : std::nullopt;
      const std::optional<Position> to =
          end ? parse_position(*end) : std::nullopt;
      if (!from || !to) return std::nullopt;
      one.whole = false;
      one.start = *from;
      one.end = *to;
    }
    parsed.push_back(std::move(one));
  }
  return parsed;
}

void did_change(Server* server, json* params) {
  const json* item = member(*params, "textDocument");
  const std::string* uri = item ? string_member(*item, "uri") : nullptr;
  if (!uri) {
    log_line(*server, "ignored a didChange without textDocument.uri");
    return;
  }
  // Edits need a text to apply to, and the ranges would mean nothing against the file on disk.
  const auto open = server->workspace.documents.find(*uri);
  if (open == server->workspace.documents.end()) {
    log_line(*server,
             "ignored a didChange of a document that is not open: " + *uri);
    return;
  }
  // All the changes are parsed before the document is touched, so an event that is not valid
  // leaves its text and version as they were.
  std::optional<std::vector<TextChange>> changes = parse_changes(params);
  if (!changes) {
    log_line(*server,
             "ignored a didChange whose contentChanges are not "
             "text changes: " +
                 *uri);
    return;
  }
  Document& document = open->second;
  // The order matters, as each range is given against the text that the change before it left.
  // After "ab" is put in at 0:0, a next change at 0:2 comes right behind it.
  for (TextChange& change : *changes) {
    apply_change(&document, &change, server->workspace.encoding);
  }
  // Without a version in the message the old one stays.
  if (const std::optional<int64_t> version = integer_member(*item, "version")) {
    document.version = *version;
  }
  changed(server, *uri, document.path);
}

void did_close(Server* server, const json& params) {
  const json* item = member(params, "textDocument");
  const std::string* uri = item ? string_member(*item, "uri") : nullptr;
  // erase gives the number of documents removed, so 0 is a uri that was not open. uri points into
  // params, not into the map, and is still good after it.
  if (!uri || server->workspace.documents.erase(*uri) == 0) {
    log_line(*server, "ignored a didClose of no open document");
    return;
  }
  // The closed document's own analysis goes first; then the uri and path are marked for the
  // others.
  forget(&server->analyses, *uri);
  // Those that include it read it from disk again.
  changed(server, *uri,
          uri_to_path(*uri, server->workspace.path_style).value_or(""));
}

// A saved document, or files changed on disk: whatever read them is
// analysed again.
void did_save(Server* server, const json& params) {
  const json* item = member(params, "textDocument");
  const std::string* uri = item ? string_member(*item, "uri") : nullptr;
  if (!uri) return;
  // The text itself is not in the message, as initialize asked for includeText false; the save
  // matters for what was read from the file.
  changed(server, *uri,
          uri_to_path(*uri, server->workspace.path_style).value_or(""));
}

void did_change_watched_files(Server* server, const json& params) {
  const json* changes = member(params, "changes");
  // A list that is missing or no array is passed over without a log line, as are single entries
  // without a uri.
  if (!changes || !changes->is_array()) return;
  for (const json& change : *changes) {
    const std::string* uri = string_member(change, "uri");
    if (!uri) continue;
    std::optional<std::string> path =
        uri_to_path(*uri, server->workspace.path_style);
    // An open document's buffer stands in for its file.
    if (path && !server->workspace.documents.count(*uri)) {
      // No document is meant here, just the path, so what gets marked is whatever read that file.
      changed(server, "", *path);
    }
  }
}

void did_change_workspace_folders(Server* server, const json& params) {
  const json* event = member(params, "event");
  if (!event) return;
  Workspace& workspace = server->workspace;
  // Removals come before additions, so a folder that is in both lists is still there at the end.
  const json* removed = member(*event, "removed");
  if (removed && removed->is_array()) {
    for (const json& folder : *removed) {
      const std::string* uri = string_member(folder, "uri");
      std::optional<std::string> path =
          uri ? uri_to_path(*uri, workspace.path_style) : std::nullopt;
      if (!path) continue;
      // remove_if moves the folders that stay to the front in their order, and erase cuts off the
      // rest. The order counts, since the first folder is the root.
      workspace.folders.erase(
          std::remove_if(workspace.folders.begin(), workspace.folders.end(),
                         [&](const std::string& known) {
                           return same_path(known, *path, workspace.path_style);
                         }),
          workspace.folders.end());
    }
  }
  add_folders(member(*event, "added"), &workspace);
  // Removing the first folder makes the next one the root: with /a and /b open, closing /a leaves
  // /b.
  workspace.root = workspace.folders.empty() ? "" : workspace.folders[0];
  // Every document may now be read from another folder.
  for (const auto& entry : workspace.documents) {
    // The open documents are marked here and the analyses of files on disk are dropped below;
    // publish does the work afterwards.
    server->analyses.stale.insert(entry.first);
  }
  server->analyses.on_disk.clear();
}

// Asks the client to tell of changes to files on disk, where it lets the
// server ask.
bool register_watchers(Server* server) {
  // True here means that nothing went wrong, not that watchers were registered. False comes only
  // from a failed write.
  if (!server->can_register_watchers) return true;
  json registration = {
      {"id", "tovi-files"},
      {"method", "workspace/didChangeWatchedFiles"},
      {"registerOptions",
       {{"watchers", json::array({{{"globPattern", "**/*"}}})}}}};
  json request = {{"jsonrpc", "2.0"},
                  {"id", server->next_request_id++},
                  {"method", "client/registerCapability"},
                  {"params", {{"registrations", json::array({registration})}}}};
  return send(server, request);
}

void say_warnings(Server* server) {
  for (const std::string& warning : server->warnings) {
    // Type 2 is LSP's warning. A failed write sets done, which handle_notification turns into its
    // return value.
    if (!send(server, make_notification("window/showMessage",
                                        {{"type", 2}, {"message", warning}}))) {
      server->done = true;
    }
  }
  // Emptied so that a second "initialized" does not show them again.
  server->warnings.clear();
}

// Returns false once the server is to end.
bool handle_notification(Server* server, Incoming* in) {
  // Tested before the state, because exit must work in every state, even before initialize.
  if (in->method == "exit") {
    server->done = true;
    // The status is 0 only if a shutdown came first, as LSP asks.
    server->exit_status = server->state == Server::State::kShutDown ? 0 : 1;
    return false;
  }
  // Before initialize and after shutdown only exit means anything.
  if (server->state != Server::State::kRunning) return true;
  if (in->method == "initialized") {
    // The warnings collected by initialize go out now, when the client has its answer and is
    // ready.
    say_warnings(server);
    if (!register_watchers(server)) server->done = true;
  } else if (in->method == "textDocument/didOpen") {
    // did_open and did_change get a pointer because they move the texts out of the params; the
    // other handlers only read them.
    did_open(server, &in->params);
  } else if (in->method == "textDocument/didChange") {
    did_change(server, &in->params);
    // Tells handle_message to wait a little for the next change of a burst before it publishes.
    server->changed_last = true;
    return !server->done;
  } else if (in->method == "textDocument/didClose") {
    did_close(server, in->params);
  } else if (in->method == "textDocument/didSave") {
    did_save(server, in->params);
  } else if (in->method == "workspace/didChangeWatchedFiles") {
    did_change_watched_files(server, in->params);
  } else if (in->method == "workspace/didChangeWorkspaceFolders") {
    did_change_workspace_folders(server, in->params);
  }
  // Any other notification ($/cancelRequest, $/setTrace...) asks for
  // nothing that this server does.
  return !server->done;
}

}  // namespace

namespace {

bool handle_one(Server* server, std::string_view body) {
  // Reset for each message, so that the wait in handle_message follows only a message that was
  // itself a change.
  server->changed_last = false;
  Incoming in = parse_incoming(body);
  switch (in.kind) {
    case Incoming::kInvalid:
      log_line(*server, in.why);
      // A message that cannot be read does not end the server: the result is true as long as the
      // error could be written.
      return send(server, make_error(in.id, in.error, in.why));
    case Incoming::kResponse:
      return true;  // the server sends no requests: nothing waits for one
    case Incoming::kRequest:
      try {
        return handle_request(server, &in);
      } catch (const std::exception& e) {
        log_line(*server, in.method + " failed: " + e.what());
        // A request must get an answer or the client waits for it, so an exception becomes an
        // error response and the loop goes on.
        return send(server, make_error(in.id, INTERNAL_ERROR, e.what()));
      }
    case Incoming::kNotification:
      try {
        return handle_notification(server, &in);
      } catch (const std::exception& e) {
        log_line(*server, in.method + " failed: " + e.what());
        // A notification has no answer, so the failure is only logged. done may have been set
        // before the exception and still counts.
        return !server->done;
      }
  }
  return true;
}

}  // namespace

// How long the server waits, after a change, for the next change of a
// burst (a paste, an editor's own edits, a fast typist) before it analyses:
// unfelt by a keystroke, and a burst is then analysed once.
constexpr int kBurstGap = 2;

bool handle_message(Server* server, std::string_view body) {
  // The message is handled before the question of publishing comes up, since it may change a text,
  // the state or done.
  bool going = handle_one(server, body);
  // Changes that came together are analysed once, for the latest text:
  // what is published waits while more input waits.
  if (going && !server->done && server->state == Server::State::kRunning &&
      !(server->input_waiting &&
        server->input_waiting(server->changed_last ? kBurstGap : 0))) {
    // Diagnostics that fail with an exception are logged and the server goes on; what ends it is a
    // failed write, which sets done.
    try {
      publish(server);
    } catch (const std::exception& e) {
      log_line(*server, std::string("publishing failed: ") + e.what());
    }
    going = !server->done;
  }
  return going;
}

int serve(Server* server, MessageReader* reader) {
  // A message already read in whole waits too.
  std::function<bool(int)> from_stream = server->input_waiting;
  // Wraps the stream's own test, held by value in from_stream. Bytes past start are already in
  // memory and the stream knows nothing of them: with 300 bytes in the buffer and start at 120,
  // 180 wait, and the answer is true without any delay. The lambda keeps the reader's pointer, so
  // the reader must live as long as the server uses input_waiting.
  server->input_waiting = [reader, from_stream](int milliseconds) {
    return reader->buffer.size() > reader->start ||
           (from_stream && from_stream(milliseconds));
  };
  std::string_view body;
  std::string why;
  for (;;) {
    ReadResult result;
    try {
      // body points into the reader's buffer and is good until this call is made again, so a
      // message must be dealt with in full within one turn of the loop.
      result = read_message(reader, &body, &why);
    } catch (const std::bad_alloc&) {
      // The message being read does not fit in memory, and what is left of
      // it cannot be told from the next one.
      log_line(*server, "out of memory while reading a message");
      return 1;
    }
    switch (result) {
      case ReadResult::kEnd:
        // The input ended without an exit, so the status follows the same rule: 0 after a
        // shutdown, otherwise 1.
        return server->state == Server::State::kShutDown ? 0 : 1;
      case ReadResult::kSkipped:
        // Bytes that hold no message are logged and the reading goes on with whatever follows.
        log_line(*server, why);
        break;
      case ReadResult::kMessage:
        // exit_status has been set by whatever stopped the loop: exit sets it from the state, and
        // a failed write sets it to 1.
        if (!handle_message(server, body)) return server->exit_status;
        break;
    }
  }
}
