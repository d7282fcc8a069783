// rename.h: renaming a task or a variable everywhere it is meant: across
// the document, the files it includes, and the task files of the workspace
// folders that read a file that defines it. A new name that is no valid
// name, that would change what another name means, or that needs an edit
// the format cannot express is refused whole, with a message.
#pragma once

#include <string>

#include "answers.h"

// The answer to prepareRename: {range, placeholder}, or null where there is
// no name to rename; a name that cannot be renamed there sets *refusal.
json answer_prepare_rename(const Workspace& workspace, Analyses* analyses,
                           const std::string& uri, Position position,
                           std::string* refusal);
// A WorkspaceEdit, or null with *refusal set.
json answer_rename(const Workspace& workspace, Analyses* analyses,
                   const std::string& uri, Position position,
                   const std::string& new_name, std::string* refusal);
