// fixes.cpp: quick fixes from the table of traps, allow comments, all safe
// fixes at once, and the document in tovi --fmt's layout.
#include "fixes.h"

#include <map>
#include <string_view>

#include "positions.h"

namespace {

// Whether the client asked for actions of kind: "source" asks for
// "source.fixAll" too.
bool wanted(const std::vector<std::string>* only, const std::string& kind) {
  if (!only) return true;
  for (const std::string& asked : *only) {
    if (kind == asked ||
        (kind.size() > asked.size() && kind.compare(0, asked.size(), asked) == 0 &&
         kind[asked.size()] == '.')) {
      return true;
    }
  }
  return false;
}

json text_edit(int64_t line, int64_t start, int64_t end,
               const std::string& text) {
  return {{"range",
           {{"start", position_json(line, start)},
            {"end", position_json(line, end)}}},
          {"newText", text}};
}

json edit_of(const std::string& uri, json edits) {
  return {{"changes", {{uri, std::move(edits)}}}};
}

// What a fix does, as its title says it: the text it replaces is the
// document's, between the fix's columns.
std::string fix_title(const Diagnostic& diagnostic, std::string_view line,
                      PositionEncoding encoding) {
  const size_t from = byte_column(line, diagnostic.fix_start, encoding);
  const size_t to = byte_column(line, diagnostic.fix_end, encoding);
  const std::string replaced(line.substr(from, to - from));
  std::string title;
  if (diagnostic.fix_text.empty() && to - from == line.size()) {
    title = "Remove this line";
  } else if (diagnostic.fix_text.empty()) {
    title = "Remove '" + replaced + "'";
  } else if (replaced.empty()) {
    title = "Insert '" + diagnostic.fix_text + "'";
  } else {
    title = "Write '" + diagnostic.fix_text + "' for '" + replaced + "'";
  }
  return title + " (" + diagnostic.code + ")";
}

// The line break that the document's lines end with: CR LF when the line
// does, else LF.
std::string line_break_of(const Document& document, int64_t line) {
  const size_t end = line_start(document.text, line + 1);
  return end >= 2 && document.text[end - 1] == '\n' &&
                 document.text[end - 2] == '\r'
             ? "\r\n"
             : "\n";
}

}  // namespace

json answer_formatting(const Workspace& workspace, Analyses*,
                       const std::string& uri) {
  const Document* document = open_document(workspace, uri);
  std::string formatted, why;
  if (!document || !format_document(workspace, *document, &formatted, &why)) {
    return nullptr;
  }
  // One edit over the whole text: the layout touches lines all over.
  const Position end = offset_to_position(document->text, document->text.size(),
                                          workspace.encoding);
  return json::array(
      {{{"range",
         {{"start", position_json(0, 0)},
          {"end", position_json(end.line, end.character)}}},
        {"newText", formatted}}});
}

json answer_code_actions(const Workspace& workspace, Analyses* analyses,
                         const std::string& uri, LineRange lines,
                         const std::vector<std::string>* only) {
  json actions = json::array();
  const Analysis* index = analysis_for(workspace, analyses, uri);
  const Document* document = open_document(workspace, uri);
  if (!index || !document) return actions;
  const PositionEncoding encoding = workspace.encoding;
  const bool quick = wanted(only, kQuickFix);
  // The safe fixes, one a line (the first), for source.fixAll.
  std::map<int64_t, const Diagnostic*> safe;
  for (const Diagnostic& diagnostic : index->diagnostics) {
    if (diagnostic.file != 0 || diagnostic.line < 1 ||
        diagnostic.code.empty()) {
      continue;
    }
    const int64_t line = diagnostic.line - 1;
    if (diagnostic.has_fix && diagnostic.safe_fix) {
      safe.emplace(line, &diagnostic);
    }
    if (!quick || line < lines.first || line > lines.last) continue;
    const std::string_view text = document->lines.line(document->text, line);
    if (diagnostic.has_fix) {
      actions.push_back(
          {{"title", fix_title(diagnostic, text, encoding)},
           {"kind", kQuickFix},
           {"diagnostics", json::array({diagnostic_json(diagnostic)})},
           {"isPreferred", true},
           {"edit", edit_of(uri, json::array({text_edit(
                                     line, diagnostic.fix_start,
                                     diagnostic.fix_end,
                                     diagnostic.fix_text)}))}});
    }
    // The comment goes above the line, indented as the line is, so that a
    // body stays one.
    const size_t indent = text.find_first_not_of(" \t");
    const std::string comment =
        std::string(text.substr(0, indent == std::string_view::npos ? 0 : indent)) +
        "# tovi-check: allow " + diagnostic.code + line_break_of(*document, line);
    actions.push_back(
        {{"title", "Allow " + diagnostic.code + " on this line"},
         {"kind", kQuickFix},
         {"diagnostics", json::array({diagnostic_json(diagnostic)})},
         {"edit", edit_of(uri, json::array({text_edit(line, 0, 0, comment)}))}});
  }
  if (wanted(only, kFixAll) && !safe.empty()) {
    json edits = json::array();
    for (const auto& [line, diagnostic] : safe) {
      edits.push_back(text_edit(line, diagnostic->fix_start,
                                diagnostic->fix_end, diagnostic->fix_text));
    }
    actions.push_back({{"title", "Fix every tovi warning that has a safe fix"},
                       {"kind", kFixAll},
                       {"edit", edit_of(uri, std::move(edits))}});
  }
  return actions;
}
