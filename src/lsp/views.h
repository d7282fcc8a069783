// views.h: the answers that show a document as the loader read it: run
// lenses over its task headers, folding ranges, the highlight of a name,
// links on include paths, semantic tokens and the values of references as
// inlay hints. Each comes from the document's last analysis (answers.h).
#pragma once

#include <optional>
#include <string>

#include "answers.h"

// The commands that the run lenses carry, which the client carries out:
// each takes one argument, {uri, file, task, folder, line, lastLine} (file
// as a run from folder names it, lines from 0).
constexpr const char* kRunCommand = "tovi.run";
constexpr const char* kDryRunCommand = "tovi.dryRun";

// The legend of the semantic tokens, as the server announces it.
json semantic_tokens_legend();

// The open document of uri, or null.
const Document* open_document(const Workspace& workspace,
                              const std::string& uri);

// A range of lines, from 0, both included.
struct LineRange {
  int64_t first, last;
};

// CodeLens[]: "Run" and "Dry run" above each task header that a run can
// name (not one whose name an earlier task bears).
json answer_code_lenses(const Workspace& workspace, Analyses* analyses,
                        const std::string& uri);
// FoldingRange[]: task bodies, and runs of comment lines.
json answer_folding_ranges(const Workspace& workspace, Analyses* analyses,
                           const std::string& uri);
// DocumentHighlight[] or null: the variable or task under the cursor,
// where the document defines (Write) and uses (Read) it.
json answer_document_highlight(const Workspace& workspace, Analyses* analyses,
                               const std::string& uri, Position position);
// DocumentLink[]: each include path whose file the load read.
json answer_document_links(const Workspace& workspace, Analyses* analyses,
                           const std::string& uri);
// SemanticTokens: of the whole document, or of lines.
json answer_semantic_tokens(const Workspace& workspace, Analyses* analyses,
                            const std::string& uri,
                            std::optional<LineRange> lines);
// InlayHint[]: the value after each $(NAME) of a body line in lines.
json answer_inlay_hints(const Workspace& workspace, Analyses* analyses,
                        const std::string& uri, LineRange lines);
