// Placeholder answers: no diagnostics and empty results, until the server
// answers from a load of the task files. The diagnostics are still
// published, with the document's version, so that a client clears what it
// showed before.
#include "answers.h"

void publish_diagnostics(const Workspace& workspace, const std::string& uri,
                         const Notify& notify) {
  json params = {{"uri", uri}, {"diagnostics", json::array()}};
  const auto open = workspace.documents.find(uri);
  if (open != workspace.documents.end()) {
    params["version"] = open->second.version;
  }
  notify("textDocument/publishDiagnostics", std::move(params));
}

json answer_definition(const Workspace&, const std::string&, Position) {
  return nullptr;
}

json answer_hover(const Workspace&, const std::string&, Position) {
  return nullptr;
}

json answer_document_symbols(const Workspace&, const std::string&) {
  return json::array();
}

json answer_completion(const Workspace&, const std::string&, Position) {
  return json::array();
}

json answer_references(const Workspace&, const std::string&, Position, bool) {
  return json::array();
}
