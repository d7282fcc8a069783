// rename.cpp: every place a task's or a variable's name is spelt, in every
// analysis that reads a file defining it, and the reasons a new name is
// refused. Nothing is edited until every place is known to take the new
// name.
#include "rename.h"

#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "text.h"
#include "workspace_files.h"

namespace {

// A text shorter than word is no special case: substr cuts at its end, so "ta" compared with
// "task" is simply unequal.
bool starts_with(std::string_view text, std::string_view word) {
  return text.substr(0, word.size()) == word;
}

// Why a name cannot be a task's or a variable's name wherever it would be
// spelt, or "" when it can.
std::string invalid_name(const std::string& name, bool task) {
  // This test also guards front() and back() further down, which need at least one character.
  if (name.empty()) return "a name cannot be empty";
  for (char c : name) {
    // Where char is signed, a byte of a UTF-8 letter such as 0xC3 would be negative and count as
    // below 0x20; as unsigned it is 195 and passes. A tab is let through here.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      return "a name holds no line break or control character";
    }
  }
  if (is_whitespace(name.front()) || is_whitespace(name.back())) {
    return "a name that starts or ends with a blank would be spelt "
           "differently where it is used";
  }
  if (name.find('#') != std::string::npos) {
    return "'#' would start a comment";
  }
  if (name.find("$(") != std::string::npos) {
    return "'$(' would start a reference";
  }
  if (task) {
    // size() counts bytes, not letters: in UTF-8 a letter outside ASCII takes two or more of them.
    if (name.size() > TASK_NAME_SIZE - 1) {
      return "a task name holds at most " + std::to_string(TASK_NAME_SIZE - 1) +
             " bytes";
    }
    if (name.find('=') != std::string::npos) {
      return "'=' would make each call of it a definition";
    }
    // A task's name is settled here. The tests below, for ')' and for the statement words, are for
    // variables alone, so a task may be called "include".
    return "";
  }
  if (name.size() > VAR_NAME_SIZE - 1) {
    return "a variable name holds at most " +
           std::to_string(VAR_NAME_SIZE - 1) + " bytes";
  }
  if (name.find(')') != std::string::npos) {
    return "')' would end each reference to it";
  }
  if (name.find('=') != std::string::npos) {
    return "'=' would end the name in its definition";
  }
  // The test is on the prefix, not the whole word: "tasks_dir" is refused just as "task" is, while
  // "my_task" passes.
  for (const char* keyword : {"task", "include"}) {
    if (starts_with(name, keyword)) {
      return std::string("a definition that starts with '") + keyword +
             "' is read as that statement";
    }
  }
  return "";
}

// Where a name is spelt: a place of a file of an analysis.
struct Spot {
  // Borrowed, and kept beside the place because place.file is an index into this analysis's own
  // files and means nothing in another.
  const Analysis* index;
  Place place;
};

// The name as a line spells it at a place, as the loader read the line.
std::string spelt(const Workspace& workspace, const Spot& spot) {
  const std::string text =
      line_of(workspace, *spot.index, spot.place.file, spot.place.line);
  // A place that does not fit the line gives "", which differs from a real name, so callers that
  // compare the result refuse the rename instead of editing the wrong bytes. The test also keeps
  // substr from throwing.
  if (spot.place.start < 0 || spot.place.end > static_cast<int>(text.size()) ||
      spot.place.end < spot.place.start) {
    return "";
  }
  return text.substr(static_cast<size_t>(spot.place.start),
                     static_cast<size_t>(spot.place.end - spot.place.start));
}

// The name inside a $(NAME) reference.
Place inside(const Place& reference) {
  // Drops "$(" in front and ")" behind, as end is one past the last character: $(CC) at 10 to 15
  // gives 12 to 14, the two letters of CC.
  return {reference.file, reference.line, reference.start + 2,
          reference.end - 1};
}

std::string file_of(const Analysis& index, int file) {
  return index.files[static_cast<size_t>(file)];
}

// A word of a shell command line: its characters, without the quotes that
// hold it ('...' or "...").
struct Word {
  // Offsets into the text that was split, end being one past the last character. For a quoted word
  // they leave the quotes outside, so an edit of the span keeps them.
  size_t start, end;
  char quote;  // 0: none
};

// Splits at whitespace, from offset from on. A quote counts only where a word starts, and no
// escapes are known: a"b c" gives the words a"b and c", while "b c" gives the one word b c.
std::vector<Word> shell_words(std::string_view text, size_t from) {
  std::vector<Word> words;
  size_t at = from;
  for (;;) {
    while (at < text.size() && is_whitespace(text[at])) at++;
    if (at >= text.size()) break;
    if (text[at] == '\'' || text[at] == '"') {
      const char quote = text[at];
      const size_t close = text.find(quote, at + 1);
      // A quote that is never closed ends the list; the words before it are kept.
      if (close == std::string_view::npos) break;
      words.push_back({at + 1, close, quote});
      at = close + 1;
    } else {
      size_t end = at;
      while (end < text.size() && !is_whitespace(text[end])) end++;
      words.push_back({at, end, 0});
      at = end;
    }
  }
  return words;
}

bool is_tovi(std::string_view word) {
  const size_t slash = word.find_last_of("/\\");
  if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
  return word == "tovi" || word == "tovi.exe" || word == "tovi.EXE";
}

// Whether a shell takes the word as it stands, without quotes.
bool plain_word(const std::string& word) {
  for (char c : word) {
    // strchr would also find the zero byte that ends its list, but a name with such a byte has
    // already been refused by invalid_name.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
          (c >= '0' && c <= '9') || std::strchr("_.,:/@%+-", c))) {
      return false;
    }
  }
  return true;
}

// The task named by a cmd line that runs tovi on one of main_files:
// "cmd tovi [OPTIONS] FILE TASK ...", TASK's place; none when the line is
// no such run.
struct NamedRun {
  bool found = false;
  Word task{0, 0, 0};
};

NamedRun run_named(const Workspace& workspace, const Analysis& index,
                   const IndexedCommand& command,
                   const std::vector<std::string>& main_files) {
  NamedRun run;
  std::string_view text = command.text;
  // Words past the command's end are not looked at. The cut is at the back alone, so offsets into
  // text are still offsets into command.text, which gather_task relies on.
  text = text.substr(0, static_cast<size_t>(command.place.end));
  size_t at = 0;
  while (at < text.size() && is_whitespace(text[at])) at++;
  if (!starts_with(text.substr(at), "cmd")) return run;
  std::vector<Word> words = shell_words(text, at + 3);
  size_t next = 0;
  auto word = [&](size_t i) {
    return text.substr(words[i].start, words[i].end - words[i].start);
  };
  if (words.empty() || !is_tovi(word(0))) return run;
  next = 1;
  while (next < words.size() && word(next).substr(0, 1) == "-") next++;
  // Two words must be left, the file and the task; a run that names just a file has no task name
  // to edit.
  if (next + 1 >= words.size()) return run;
  const std::string_view file = word(next);
  // The path holds a reference, so what it names cannot be told from the text, and the line is
  // left alone.
  if (file.find("$(") != std::string_view::npos) return run;
  // A relative path is taken from the analysis's folder, then normalised, so that it can be
  // compared with the paths in main_files.
  const std::string path =
      normal_path(resolve_path(index.folder, file, workspace.path_style),
                  workspace.path_style);
  for (const std::string& main : main_files) {
    if (same_path(main, path, workspace.path_style)) {
      run.found = true;
      run.task = words[next + 1];
      return run;
    }
  }
  return run;
}

// A rename being gathered: every spot to edit, and the first reason to
// refuse.
struct Gathered {
  std::vector<Spot> spots;
  std::string refusal;
};

// Keeps the first reason and drops later ones. The gathering goes on after a refusal, so callers
// must look at refusal before they use spots.
void refuse(Gathered* gathered, std::string why) {
  if (gathered->refusal.empty()) gathered->refusal = std::move(why);
}

// Where a spot is, as a refusal says it.
std::string at_spot(const Workspace& workspace, const Spot& spot) {
  return where(workspace, *spot.index, spot.place);
}

// Every analysis that a name defined in the files of defining means the
// same in: own, each open document's and each task file's of the workspace
// folders that reads one of them.
std::vector<const Analysis*> scope_of(const Workspace& workspace,
                                      Analyses* analyses, const Analysis* own,
                                      const std::set<std::string>& defining) {
  // The document's own analysis is in the scope without a test and comes first, so its conflicts
  // are the ones reported first.
  std::vector<const Analysis*> scope = {own};
  auto reads_defining = [&](const Analysis& index) {
    for (const std::string& file : index.files) {
      for (const std::string& defined : defining) {
        // Paths are compared by same_path under the workspace's path style, not looked up in the
        // set, as one file may be spelt in more than one way.
        if (same_path(file, defined, workspace.path_style)) return true;
      }
    }
    return false;
  };
  auto consider = [&](const Analysis* index) {
    // A lookup may give no analysis, or one that is already in the scope, as an open document can
    // also be a task file. The second is known by its pointer.
    if (!index) return;
    for (const Analysis* known : scope) {
      if (known == index) return;
    }
    // An analysis that reads none of the defining files may use the same name for something else,
    // so it stays out and is not edited.
    if (reads_defining(*index)) scope.push_back(index);
  };
  std::vector<std::string> open_uris;
  for (const auto& entry : workspace.documents)
    open_uris.push_back(entry.first);
  for (const std::string& uri : open_uris) {
    consider(analysis_for(workspace, analyses, uri));
  }
  for (const std::string& path : task_files(workspace)) {
    consider(analysis_of_file(workspace, analyses, path));
  }
  return scope;
}

void gather_variable(const Workspace& workspace,
                     const std::vector<const Analysis*>& scope,
                     const std::string& old_name, const std::string& new_name,
                     Gathered* gathered) {
  for (const Analysis* index : scope) {
    for (const IndexedDefinition& definition : index->definitions) {
      const Spot spot = {index, definition.place};
      // Tested before the old name is filtered out below, because a clash is found at definitions
      // of other names. It counts in each analysis of the scope, not just in the document's own.
      if (definition.name == new_name) {
        refuse(gathered, "a variable named '" + new_name +
                             "' is already defined, at " +
                             at_spot(workspace, spot));
      }
      if (definition.name != old_name) continue;
      // The analysis holds the name after references are replaced. A line that spells it
      // $(PRE)_dir has the name out_dir when PRE is out; writing the new name over that span would
      // lose the reference.
      if (spelt(workspace, spot) != old_name) {
        refuse(gathered, "the name defined at " + at_spot(workspace, spot) +
                             " is made by a reference: rename it there by "
                             "hand");
      }
      if (definition.in_body) {
        // In a body, a line is told to be a command by the word it starts with, so a new name that
        // merely begins with such a word is refused too.
        for (const char* word : kCommandWords) {
          if (starts_with(new_name, word)) {
            refuse(gathered, "the definition at " + at_spot(workspace, spot) +
                                 " is a body line, which would then run as '" +
                                 word + "'");
          }
        }
      }
      gathered->spots.push_back(spot);
    }
    for (const Use& use : index->references) {
      // A use's place covers the whole $(NAME), and the edit must replace the name alone.
      const Spot spot = {index, inside(use.place)};
      // This holds even where nothing defines the new name: after the rename that reference would
      // begin to mean the renamed variable.
      if (use.name == new_name) {
        refuse(gathered, "$(" + new_name + ") is already used, at " +
                             at_spot(workspace, spot));
      }
      if (use.name == old_name) gathered->spots.push_back(spot);
    }
  }
}

void gather_task(const Workspace& workspace,
                 const std::vector<const Analysis*>& scope,
                 const std::string& old_name, const std::string& new_name,
                 Gathered* gathered) {
  std::vector<std::string> main_files;
  // The first file of each analysis is the one a command line would name to run it. An analysis
  // with an empty file list must not be in the scope.
  for (const Analysis* index : scope) main_files.push_back(index->files[0]);
  for (const Analysis* index : scope) {
    for (const IndexedTask& task : index->tasks) {
      const Spot spot = {index, task.header};
      if (task.name == new_name) {
        refuse(gathered, "a task named '" + new_name +
                             "' is already defined, at " +
                             at_spot(workspace, spot));
      }
      if (task.name != old_name) continue;
      // As for variables, a header whose text differs from the name it yields is built from a
      // reference and cannot be edited in place.
      if (spelt(workspace, spot) != old_name) {
        refuse(gathered, "the task name at " + at_spot(workspace, spot) +
                             " is made by a reference: rename it there by "
                             "hand");
      }
      gathered->spots.push_back(spot);
    }
    for (const Use& use : index->calls) {
      const Spot spot = {index, use.place};
      // A call of the new name, defined or not, would reach the renamed task afterwards.
      if (use.name == new_name) {
        refuse(gathered, "'call " + new_name + "' is already used, at " +
                             at_spot(workspace, spot));
      }
      if (use.name != old_name) continue;
      if (spelt(workspace, spot) != old_name) {
        refuse(gathered, "the call at " + at_spot(workspace, spot) +
                             " names the task through a reference: rename "
                             "it there by hand");
      }
      gathered->spots.push_back(spot);
    }
    for (const IndexedCommand& command : index->commands) {
      // Command lines that start tovi on a file of the scope name tasks too, and would fail to
      // find the task if they kept the old name.
      const NamedRun run = run_named(workspace, *index, command, main_files);
      if (!run.found) continue;
      const std::string named =
          command.text.substr(run.task.start, run.task.end - run.task.start);
      if (named != old_name) continue;
      // The word's offsets into the command text serve as columns of its line. They leave out the
      // quotes, so the edit keeps whatever quoting is there.
      const Spot spot = {
          index,
          {command.place.file, command.place.line,
           static_cast<int>(run.task.start), static_cast<int>(run.task.end)}};
      // The new name has to fit the quoting already on the line. "my task" fits inside either kind
      // of quotes but not a bare word; "it's" fits double quotes but not single ones; "a$b" fits
      // single quotes alone.
      const bool fits =
          run.task.quote == 0 ? plain_word(new_name)
          : run.task.quote == '"'
              ? new_name.find_first_of("\"$`\\") == std::string::npos
              : new_name.find('\'') == std::string::npos;
      if (!fits) {
        refuse(gathered, "the command at " + at_spot(workspace, spot) +
                             " would need '" + new_name +
                             "' quoted another way: rename it there by hand");
      }
      gathered->spots.push_back(spot);
    }
  }
}

// What can be renamed at a position: the name and its place in the
// document, or why not.
struct Target {
  Pointed pointed;
  Place place;  // the name's own span
};

bool target_at(const Workspace& workspace, const Analysis& index,
               const std::string& uri, Position position, Target* target,
               std::string* refusal) {
  // False with *refusal untouched means that no name is here; false with it set means that a name
  // is here but cannot be edited. answer_rename tells the two apart by whether *refusal is empty.
  Pointed pointed = pointed_at(workspace, index, uri, position);
  if (!is_variable(pointed) && !is_task_name(pointed)) return false;
  Place place = pointed.kind == Pointed::kReference ? inside(pointed.place)
                                                    : pointed.place;
  if (spelt(workspace, {&index, place}) != pointed.name) {
    *refusal =
        "this name is made by a reference: rename the variable, or edit "
        "the line by hand";
    return false;
  }
  *target = {std::move(pointed), place};
  // place was worked out above, before pointed is moved from.
  return true;
}

}  // namespace

json answer_prepare_rename(const Workspace& workspace, Analyses* analyses,
                           const std::string& uri, Position position,
                           std::string* refusal) {
  const Analysis* index = analysis_for(workspace, analyses, uri);
  if (!index) return nullptr;
  Target target;
  if (!target_at(workspace, *index, uri, position, &target, refusal)) {
    return nullptr;
  }
  // The range is the name alone, without "$(" and ")", so that it matches the placeholder text.
  return {{"range", range_of(workspace, *index, target.place)},
          {"placeholder", target.pointed.name}};
}

json answer_rename(const Workspace& workspace, Analyses* analyses,
                   const std::string& uri, Position position,
                   const std::string& new_name, std::string* refusal) {
  const Analysis* index = analysis_for(workspace, analyses, uri);
  if (!index) {
    *refusal = "the document is not open";
    return nullptr;
  }
  Target target;
  if (!target_at(workspace, *index, uri, position, &target, refusal)) {
    if (refusal->empty()) *refusal = "there is no task or variable name here";
    return nullptr;
  }
  const bool task = is_task_name(target.pointed);
  const std::string& old_name = target.pointed.name;
  // Checked before anything is gathered, as the later steps count on a name that is not empty and
  // holds no control character.
  if (std::string why = invalid_name(new_name, task); !why.empty()) {
    *refusal = "'" + new_name + "' cannot be a " +
               (task ? "task" : "variable") + " name: " + why;
    return nullptr;
  }
  json changes = json::object();
  // An unchanged name is answered with no edits. Going on would refuse it, since its own
  // definition would look like a clash.
  if (new_name == old_name) return {{"changes", std::move(changes)}};

  // The files that define the name, in the document's own analysis; a name
  // that nothing defines is renamed where this analysis uses it.
  std::set<std::string> defining;
  // A name may be defined more than once, so the files are collected in a set.
  if (task) {
    for (const IndexedTask& each : index->tasks) {
      if (each.name == old_name)
        defining.insert(file_of(*index, each.header.file));
    }
  } else {
    for (const IndexedDefinition& each : index->definitions) {
      if (each.name == old_name)
        defining.insert(file_of(*index, each.place.file));
    }
  }
  // Without a defining file there is nothing to tie other analyses to this name, so the scope is
  // this one alone.
  std::vector<const Analysis*> scope =
      defining.empty() ? std::vector<const Analysis*>{index}
                       : scope_of(workspace, analyses, index, defining);
  Gathered gathered;
  if (task) {
    gather_task(workspace, scope, old_name, new_name, &gathered);
  } else {
    gather_variable(workspace, scope, old_name, new_name, &gathered);
  }
  // Nothing has been written to changes yet, so a refusal anywhere in the scope leaves no partial
  // edit.
  if (!gathered.refusal.empty()) {
    *refusal = "'" + old_name + "' is not renamed to '" + new_name +
               "': " + gathered.refusal;
    return nullptr;
  }
  // A file read by several analyses is edited once at each place.
  std::set<std::tuple<std::string, int64_t, int>> done;
  for (const Spot& spot : gathered.spots) {
    std::string file_uri = uri_of(workspace, *spot.index, spot.place.file);
    // Two task files that include one common file each yield a spot for the same line and start.
    // The second insert fails and is passed over; otherwise the client would get overlapping
    // edits.
    if (!done.insert({file_uri, spot.place.line, spot.place.start}).second) {
      continue;
    }
    // The first edit of a file finds no member: operator[] adds a null, which push_back turns into
    // an array.
    changes[file_uri].push_back(
        {{"range", range_of(workspace, *spot.index, spot.place)},
         {"newText", new_name}});
  }
  return {{"changes", std::move(changes)}};
}
