// fixes.h: code actions for what the check found: the edit that a warning's
// row of the table of traps gives, an allow comment above the line for any
// warning, and every safe fix of a document at once; and formatting, by
// tovi --fmt's own code.
#pragma once

#include <string>
#include <vector>

#include "answers.h"
#include "views.h"

// The kinds of code action the server gives.
constexpr const char* kQuickFix = "quickfix";
constexpr const char* kFixAll = "source.fixAll";

// CodeAction[]: for each warning on lines of the document, its fix (when
// it has one) and an allow comment; and, when only asks for them or asks
// nothing, one action with every safe fix of the document. only: the
// kinds the client asked for (a kind matches those it starts), or null.
// TextEdit[] (the whole text, in tovi --fmt's layout) or null when the
// layout changes nothing or the formatter leaves the document as it is.
json answer_formatting(const Workspace& workspace, Analyses* analyses,
                       const std::string& uri);

json answer_code_actions(const Workspace& workspace, Analyses* analyses,
                         const std::string& uri, LineRange lines,
                         const std::vector<std::string>* only);
