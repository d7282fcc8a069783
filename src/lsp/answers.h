// answers.h: what the server says about the task files: their diagnostics,
// and its answers to definition, hover, document symbol, completion and
// references requests, from the last analysis of each open document; and
// what the answer units beside it (views.h, rename.h, workspace_files.h)
// share: the analysis of a document, what a position points at, places as
// the client counts them. The
// server tells what changed; the documents it touches are analysed again
// once the changes that came together are all in, and only what changed is
// published. Nothing called from inside the program's loader may throw.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis.h"
#include "documents.h"
#include "protocol.h"

// Sends a message to the client: its body, JSON text.
using SendBody = std::function<void(std::string_view body)>;

// The analyses of the open documents, and what was published.
struct Analyses {
  // By document URI; each numbered (Analysis::number) as it is made.
  std::map<std::string, std::unique_ptr<Analysis>> of;
  uint64_t next_number = 1;
  // Open documents whose analysis is out of date.
  std::set<std::string> stale;
  // Whether an analysis changed (or a document closed) since the last
  // publish.
  bool unpublished = false;
  // What each URI was last published from, as (analysis number, file)
  // pairs: one whose sources are unchanged is not even looked at again.
  struct Published {
    std::vector<std::pair<uint64_t, int>> from;
    size_t hash;  // of what was sent: the same diagnostics are not sent again
    // When it came from one file of one analysis: what each of its
    // diagnostics there said (in order, as a fingerprint: the analysis
    // itself is let go before the next is made, whose memory it then
    // becomes), and each one's JSON text.
    struct Said {
      int64_t line, end_character;
      int severity;
      size_t message_size, message_hash;
    };
    std::vector<Said> said;
    std::vector<std::string> texts;
  };
  std::map<std::string, Published> published;
  // Where each message is written, its room kept for the next.
  std::string body;
  // The analyses of task files of the workspace folders that are not open
  // (workspace symbols, rename), by path: each kept while its text and
  // every file it read are as they were.
  struct OnDisk {
    std::string text;
    std::unique_ptr<Analysis> analysis;
  };
  std::map<std::string, OnDisk> on_disk;
};

// Something changed at path (a document was opened, changed, saved or
// closed, or a file changed on disk): the open document at uri, if any, and
// every open document whose last analysis asked for path are analysed
// again.
void mark_changed(const Workspace& workspace, Analyses* analyses,
                  const std::string& uri, const std::string& path);
// Forgets a closed document's analysis.
void forget(Analyses* analyses, const std::string& uri);
// Analyses what is out of date, and publishes the diagnostics that
// changed: an open document's are those of its own analysis; a file that is
// not open shows those of every analysis that read it, and is cleared once
// none does.
void publish_changes(const Workspace& workspace, Analyses* analyses,
                     const SendBody& send);

// Location, Location[] or null.
json answer_definition(const Workspace& workspace, Analyses* analyses,
                       const std::string& uri, Position position);
// Hover or null.
json answer_hover(const Workspace& workspace, Analyses* analyses,
                  const std::string& uri, Position position);
// DocumentSymbol[] (or SymbolInformation[] to a client that takes no
// hierarchy) or null.
json answer_document_symbols(const Workspace& workspace, Analyses* analyses,
                             const std::string& uri);
// CompletionItem[], CompletionList or null.
json answer_completion(const Workspace& workspace, Analyses* analyses,
                       const std::string& uri, Position position);
// Location[] or null.
json answer_references(const Workspace& workspace, Analyses* analyses,
                       const std::string& uri, Position position,
                       bool include_declaration);

// ---- Shared by the answer units ------------------------------------------

// The last analysis of an open document, analysed again when it is out of
// date; null when it is not open.
const Analysis* analysis_for(const Workspace& workspace, Analyses* analyses,
                             const std::string& uri);

// The text of a line of a file of the analysis: as the loader read it, else
// as the open document holds it.
std::string line_of(const Workspace& workspace, const Analysis& analysis,
                    int file, int64_t line);
json position_json(int64_t line, int64_t character);
// A diagnostic as publishDiagnostics sends it (and a code action names it).
json diagnostic_json(const Diagnostic& diagnostic);
json range_of(const Workspace& workspace, const Analysis& analysis,
              const Place& place);
std::string uri_of(const Workspace& workspace, const Analysis& analysis,
                   int file);
json location_of(const Workspace& workspace, const Analysis& analysis,
                 const Place& place);

// What a position points at in the document's own file.
struct Pointed {
  enum Kind { kNothing, kReference, kCall, kTask, kDefinition, kInclude } kind;
  std::string name;
  Place place;
  int target = -1;  // kInclude: the file
};
bool within(const Place& place, int64_t line, size_t column);
Pointed pointed_at(const Workspace& workspace, const Analysis& index,
                   const std::string& uri, Position position);
bool is_variable(const Pointed& pointed);
bool is_task_name(const Pointed& pointed);
// The definition that a reference uses, the task that a call runs: the
// first of the name; null when there is none.
const IndexedDefinition* winning(const Analysis& index,
                                 const std::string& name);
const IndexedTask* running(const Analysis& index, const std::string& name);
// FILE:LINE, FILE as a run from the analysis's folder names it.
std::string where(const Workspace& workspace, const Analysis& index,
                  const Place& place);
