// views.cpp: lenses, folds, highlights, links, tokens and hints, from what
// the loader told of each line of the document.
#include "views.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "text.h"

const Document* open_document(const Workspace& workspace,
                              const std::string& uri) {
  auto open = workspace.documents.find(uri);
  return open == workspace.documents.end() ? nullptr : &open->second;
}

namespace {

// Whether a task can be run by its name: no earlier task bears it (the
// first of a name is the one a run finds), and it has one.
bool runnable(const Analysis& index, size_t task) {
  const std::string& name = index.tasks[task].name;
  if (name.empty()) return false;
  for (size_t i = 0; i < task; i++) {
    if (index.tasks[i].name == name) return false;
  }
  return true;
}

// A line that holds nothing but blanks, or a comment after them.
bool is_blank_or_comment(std::string_view line) {
  size_t at = 0;
  while (at < line.size() && is_whitespace(line[at])) at++;
  return at == line.size() || line[at] == '#';
}

bool is_comment_line(std::string_view line) {
  size_t at = 0;
  while (at < line.size() && is_whitespace(line[at])) at++;
  return at < line.size() && line[at] == '#';
}

// A plain loop: find_first_of with a set of two looks each byte up in it.
bool holds_dollar_or_equals(std::string_view line) {
  for (char c : line) {
    if (c == '$' || c == '=') return true;
  }
  return false;
}

// Where a line's comment starts, as the loader cuts it: the first '#' that
// no backslash comes just before (or the line's first byte).
size_t comment_cut(std::string_view line) {
  for (size_t at = 0; at < line.size(); at++) {
    if (line[at] == '#' && (at == 0 || line[at - 1] != '\\')) return at;
  }
  return line.size();
}

// The last line of a task's body, in the document, without the blank and
// comment lines that end it (a body takes them, but they fold with what
// comes next).
int64_t last_body_line(const Document& document, const IndexedTask& task) {
  int64_t last = task.last_line;
  while (last > task.header.line &&
         is_blank_or_comment(document.lines.line(document.text, last - 1))) {
    last--;
  }
  return last;
}

// The mark of a line of the document, or null when the loader told of
// none.
const LineMark* mark_of(const Analysis& index, int64_t line) {
  auto found = std::lower_bound(
      index.marks.begin(), index.marks.end(), line,
      [](const LineMark& mark, int64_t number) { return mark.line < number; });
  return found != index.marks.end() && found->line == line ? &*found : nullptr;
}

// ---- Semantic tokens ------------------------------------------------------

enum TokenType {
  kTaskToken,
  kVariableToken,
  kKeywordToken,
  kPathToken,
  kNeverRunsToken
};
constexpr const char* kTokenTypes[] = {"function", "variable", "keyword",
                                       "string", "comment"};
constexpr int kDeclaration = 1;  // the modifier's bit

struct Token {
  int64_t line;  // from 1
  int start, end;
  int type, modifiers;
};

bool before(const Token& a, const Token& b) {
  return a.line != b.line ? a.line < b.line : a.start < b.start;
}

// Whether a line never runs: a line stored in no body, a body line that is
// no command, or a line of a task that an earlier one of its name hides.
bool never_runs(const LineMark& mark, const std::vector<bool>& hidden) {
  if (mark.kind == kStrayLine || mark.kind == kMarginLine) return true;
  const bool in_task = mark.task >= 0 &&
                       static_cast<size_t>(mark.task) < hidden.size() &&
                       hidden[static_cast<size_t>(mark.task)];
  if (mark.kind == kBodyLine) {
    return mark.command == kCommandCount || in_task;
  }
  return mark.kind == kTaskHeader && in_task;
}

std::vector<Token> tokens_of(const Document& document, const Analysis& index,
                             LineRange lines) {
  std::vector<Token> tokens;
  const int64_t first = lines.first + 1, last = lines.last + 1;
  auto wanted = [&](const Place& place) {
    return place.file == 0 && place.line >= first && place.line <= last &&
           place.end > place.start;
  };
  std::vector<bool> hidden(index.tasks.size());
  for (size_t i = 0; i < index.tasks.size(); i++) {
    hidden[i] = !index.tasks[i].name.empty() && !runnable(index, i);
  }
  // The lines that never run are one token each, which no other token of
  // the line may cut through.
  std::vector<int64_t> dead;
  for (const LineMark& mark : index.marks) {
    if (mark.line < first || mark.line > last) continue;
    if (never_runs(mark, hidden)) {
      std::string_view text = document.lines.line(document.text, mark.line - 1);
      int end = std::min(mark.cut, static_cast<int>(text.size()));
      while (end > mark.text_start && is_whitespace(text[end - 1])) end--;
      if (end > mark.text_start) {
        tokens.push_back({mark.line, mark.text_start, end, kNeverRunsToken, 0});
      }
      dead.push_back(mark.line);
    } else if (mark.keyword_end > mark.keyword_start) {
      tokens.push_back(
          {mark.line, mark.keyword_start, mark.keyword_end, kKeywordToken, 0});
    }
  }
  // A line the loader did not tell of is blank, a comment, or prose at the
  // margin that it passes over: such a line holds no '$' or '=' and starts
  // with neither 't' nor 'i'.
  size_t next_mark = 0;
  const int64_t count = std::min<int64_t>(last, document.lines.line_count());
  for (int64_t line = first; line <= count; line++) {
    while (next_mark < index.marks.size() &&
           index.marks[next_mark].line < line) {
      next_mark++;
    }
    if (next_mark < index.marks.size() && index.marks[next_mark].line == line) {
      continue;
    }
    std::string_view text = document.lines.line(document.text, line - 1);
    if (text.empty() || is_whitespace(text[0]) || text[0] == '#' ||
        text[0] == 't' || text[0] == 'i' || holds_dollar_or_equals(text)) {
      continue;
    }
    size_t end = std::min(comment_cut(text), size_t{LINE_SIZE - 1});
    while (end > 0 && is_whitespace(text[end - 1])) end--;
    if (end > 0) {
      tokens.push_back({line, 0, static_cast<int>(end), kNeverRunsToken, 0});
      dead.push_back(line);
    }
  }
  for (const IndexedTask& task : index.tasks) {
    if (wanted(task.header)) {
      tokens.push_back({task.header.line, task.header.start, task.header.end,
                        kTaskToken, kDeclaration});
    }
  }
  for (const Use& use : index.calls) {
    if (wanted(use.place)) {
      tokens.push_back(
          {use.place.line, use.place.start, use.place.end, kTaskToken, 0});
    }
  }
  for (const IndexedDefinition& definition : index.definitions) {
    if (wanted(definition.place)) {
      tokens.push_back({definition.place.line, definition.place.start,
                        definition.place.end, kVariableToken, kDeclaration});
    }
  }
  for (const Use& use : index.references) {
    if (wanted(use.place)) {
      tokens.push_back(
          {use.place.line, use.place.start, use.place.end, kVariableToken, 0});
    }
  }
  for (const IndexedInclude& include : index.includes) {
    if (wanted(include.place)) {
      tokens.push_back({include.place.line, include.place.start,
                        include.place.end, kPathToken, 0});
    }
  }
  std::sort(dead.begin(), dead.end());
  std::stable_sort(tokens.begin(), tokens.end(), before);
  // Tokens may not overlap: a name that references made keeps the
  // references' tokens, which come first at their place or are the same
  // span; a line that never runs keeps its one token.
  std::vector<Token> kept;
  kept.reserve(tokens.size());
  for (const Token& token : tokens) {
    if (token.type != kNeverRunsToken &&
        std::binary_search(dead.begin(), dead.end(), token.line)) {
      continue;
    }
    if (!kept.empty() && kept.back().line == token.line &&
        token.start < kept.back().end) {
      continue;
    }
    kept.push_back(token);
  }
  return kept;
}

}  // namespace

json semantic_tokens_legend() {
  return {{"tokenTypes", kTokenTypes}, {"tokenModifiers", {"declaration"}}};
}

json answer_code_lenses(const Workspace& workspace, Analyses* analyses,
                        const std::string& uri) {
  json lenses = json::array();
  const Analysis* index = analysis_for(workspace, analyses, uri);
  const Document* document = open_document(workspace, uri);
  // A buffer that is no file cannot be named to a run.
  if (!index || !document || document->path.empty()) return lenses;
  for (size_t i = 0; i < index->tasks.size(); i++) {
    const IndexedTask& task = index->tasks[i];
    if (task.header.file != 0 || !runnable(*index, i)) continue;
    json range = range_of(workspace, *index, task.header);
    json argument = {{"uri", uri},
                     {"file", index->main_path},
                     {"task", task.name},
                     {"folder", index->folder},
                     {"line", task.header.line - 1},
                     {"lastLine", last_body_line(*document, task) - 1}};
    lenses.push_back({{"range", range},
                      {"command",
                       {{"title", "Run"},
                        {"command", kRunCommand},
                        {"arguments", json::array({argument})}}}});
    lenses.push_back({{"range", std::move(range)},
                      {"command",
                       {{"title", "Dry run"},
                        {"command", kDryRunCommand},
                        {"arguments", json::array({std::move(argument)})}}}});
  }
  return lenses;
}

json answer_folding_ranges(const Workspace& workspace, Analyses* analyses,
                           const std::string& uri) {
  json ranges = json::array();
  const Analysis* index = analysis_for(workspace, analyses, uri);
  const Document* document = open_document(workspace, uri);
  if (!index || !document) return ranges;
  struct Fold {
    int64_t start, end;  // from 0
    bool comment;
  };
  std::vector<Fold> folds;
  for (const IndexedTask& task : index->tasks) {
    if (task.header.file != 0) continue;
    const int64_t last = last_body_line(*document, task);
    if (last > task.header.line) {
      folds.push_back({task.header.line - 1, last - 1, false});
    }
  }
  const int64_t count = document->lines.line_count();
  for (int64_t line = 0; line < count;) {
    if (!is_comment_line(document->lines.line(document->text, line))) {
      line++;
      continue;
    }
    int64_t end = line;
    while (end + 1 < count &&
           is_comment_line(document->lines.line(document->text, end + 1))) {
      end++;
    }
    if (end > line) folds.push_back({line, end, true});
    line = end + 1;
  }
  std::stable_sort(
      folds.begin(), folds.end(),
      [](const Fold& a, const Fold& b) { return a.start < b.start; });
  for (const Fold& fold : folds) {
    json range = {{"startLine", fold.start}, {"endLine", fold.end}};
    if (fold.comment) range["kind"] = "comment";
    ranges.push_back(std::move(range));
  }
  return ranges;
}

json answer_document_highlight(const Workspace& workspace, Analyses* analyses,
                               const std::string& uri, Position position) {
  const Analysis* index = analysis_for(workspace, analyses, uri);
  if (!index) return nullptr;
  Pointed pointed = pointed_at(workspace, *index, uri, position);
  constexpr int kRead = 2, kWrite = 3;
  json highlights = json::array();
  auto add = [&](const Place& place, int kind) {
    if (place.file != 0) return;
    highlights.push_back(
        {{"range", range_of(workspace, *index, place)}, {"kind", kind}});
  };
  if (is_variable(pointed)) {
    for (const IndexedDefinition& definition : index->definitions) {
      if (definition.name == pointed.name) add(definition.place, kWrite);
    }
    for (const Use& use : index->references) {
      if (use.name == pointed.name) add(use.place, kRead);
    }
  } else if (is_task_name(pointed)) {
    for (const IndexedTask& task : index->tasks) {
      if (task.name == pointed.name) add(task.header, kWrite);
    }
    for (const Use& use : index->calls) {
      if (use.name == pointed.name) add(use.place, kRead);
    }
  } else {
    return nullptr;
  }
  return highlights;
}

json answer_document_links(const Workspace& workspace, Analyses* analyses,
                           const std::string& uri) {
  json links = json::array();
  const Analysis* index = analysis_for(workspace, analyses, uri);
  if (!index) return links;
  for (const IndexedInclude& include : index->includes) {
    if (include.place.file != 0 || include.target < 0 ||
        include.place.end <= include.place.start) {
      continue;
    }
    links.push_back(
        {{"range", range_of(workspace, *index, include.place)},
         {"target", uri_of(workspace, *index, include.target)},
         {"tooltip", index->files[static_cast<size_t>(include.target)]}});
  }
  return links;
}

json answer_semantic_tokens(const Workspace& workspace, Analyses* analyses,
                            const std::string& uri,
                            std::optional<LineRange> lines) {
  std::vector<int64_t> data;
  const Analysis* index = analysis_for(workspace, analyses, uri);
  const Document* document = open_document(workspace, uri);
  if (index && document) {
    const LineRange all = {0, document->lines.line_count()};
    std::vector<Token> tokens =
        tokens_of(*document, *index, lines.value_or(all));
    data.reserve(tokens.size() * 5);
    int64_t previous_line = 0, previous_start = 0;
    std::string_view text;
    int64_t text_line = -1;
    for (const Token& token : tokens) {
      const int64_t line = token.line - 1;
      if (line != text_line) {
        text = document->lines.line(document->text, line);
        text_line = line;
      }
      const int64_t start = client_column(
          text, static_cast<size_t>(token.start), workspace.encoding);
      const int64_t end = client_column(text, static_cast<size_t>(token.end),
                                        workspace.encoding);
      if (end <= start) continue;
      data.push_back(line - previous_line);
      data.push_back(line == previous_line ? start - previous_start : start);
      data.push_back(end - start);
      data.push_back(token.type);
      data.push_back(token.modifiers);
      previous_line = line;
      previous_start = start;
    }
  }
  return {{"data", std::move(data)}};
}

json answer_inlay_hints(const Workspace& workspace, Analyses* analyses,
                        const std::string& uri, LineRange lines) {
  json hints = json::array();
  const Analysis* index = analysis_for(workspace, analyses, uri);
  if (!index) return hints;
  constexpr size_t kShown = 40;  // characters of a value, then "..."
  for (const Use& use : index->references) {
    const Place& place = use.place;
    if (place.file != 0 || place.line - 1 < lines.first ||
        place.line - 1 > lines.last) {
      continue;
    }
    const LineMark* mark = mark_of(*index, place.line);
    if (!mark || mark->kind != kBodyLine) continue;
    const IndexedDefinition* definition = winning(*index, use.name);
    if (!definition) continue;
    // Cut between characters, not inside one.
    std::string value = definition->value;
    size_t characters = 0, cut = 0;
    while (cut < value.size() && characters < kShown) {
      const Utf8Lead lead = utf8_lead(static_cast<unsigned char>(value[cut]));
      cut += lead.length > 0 ? static_cast<size_t>(lead.length) : 1;
      characters++;
    }
    if (cut < value.size()) value = value.substr(0, cut) + "\u2026";
    json range = range_of(workspace, *index, place);
    hints.push_back(
        {{"position", std::move(range["end"])},
         {"label", "= " + value},
         {"paddingLeft", true},
         {"tooltip", use.name + ", defined at " +
                         where(workspace, *index, definition->place)}});
  }
  return hints;
}
