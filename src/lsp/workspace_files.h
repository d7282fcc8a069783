// workspace_files.h: the task files of the workspace folders, opened or not:
// found by a walk of each folder, and analysed as the documents are (an
// open one's buffer stands for its file), for the answers that reach past
// the open documents: workspace symbols, and rename.
#pragma once

#include <string>
#include <vector>

#include "answers.h"

// At most this many entries of the folders are looked at in one walk.
constexpr size_t kMaxWalkedEntries = 50000;

// Every task file (a name ending in .tovi) under the workspace folders, as
// an absolute path, each once. Folders whose names start with '.', and
// node_modules, are passed over, and links to folders are not followed (a
// link may lead back up).
std::vector<std::string> task_files(const Workspace& workspace);

// The analysis of the task file at path: the last of its open document,
// else one of the file on disk, kept while its text and what it read stay
// as they were; null when it cannot be read.
const Analysis* analysis_of_file(const Workspace& workspace, Analyses* analyses,
                                 const std::string& path);

// SymbolInformation[]: the tasks and variables that the task files of the
// workspace folders define, whose names hold the query's characters in
// their order (case aside), names that start with it first.
json answer_workspace_symbols(const Workspace& workspace, Analyses* analyses,
                              const std::string& query);
