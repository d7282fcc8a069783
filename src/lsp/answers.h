// answers.h: what the server says about the task files: their diagnostics,
// and its answers to definition, hover, document symbol, completion and
// references requests, from the last analysis of each open document. The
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
