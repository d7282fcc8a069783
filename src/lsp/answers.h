// answers.h: what the server says about the task files: their diagnostics,
// and its answers to definition, hover, document symbol, completion and
// references requests. The server has read each request's parameters and
// calls these with the workspace as the messages so far have made it; it
// sends what they return as the result. Nothing called from inside the
// program's loader may throw: the loader is built without exceptions.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "documents.h"
#include "protocol.h"

// Sends a notification to the client.
using Notify = std::function<void(std::string_view method, json params)>;

// Called after the document uri has been opened, changed or closed (a
// closed one is no longer in workspace.documents): publishes, through
// notify, the diagnostics of the documents that this changes.
void publish_diagnostics(const Workspace& workspace, const std::string& uri,
                         const Notify& notify);

// Location, Location[] or null.
json answer_definition(const Workspace& workspace, const std::string& uri,
                       Position position);
// Hover or null.
json answer_hover(const Workspace& workspace, const std::string& uri,
                  Position position);
// DocumentSymbol[] or null.
json answer_document_symbols(const Workspace& workspace,
                             const std::string& uri);
// CompletionItem[], CompletionList or null.
json answer_completion(const Workspace& workspace, const std::string& uri,
                       Position position);
// Location[] or null.
json answer_references(const Workspace& workspace, const std::string& uri,
                       Position position, bool include_declaration);
