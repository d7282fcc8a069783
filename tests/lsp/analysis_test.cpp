// An analysis whose server side runs out of memory at any one allocation
// ends cleanly, and leaves nothing that the next analysis sees: its own
// executable, since it puts its own operator new in front of the library's.
#include "analysis.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

namespace {

// The count of allocations to let through before one fails; -1: none does.
int gNewsBeforeFailure = -1;

}  // namespace

void* operator new(size_t size) {
  if (gNewsBeforeFailure == 0) {
    gNewsBeforeFailure = -1;
    throw std::bad_alloc();
  }
  if (gNewsBeforeFailure > 0) gNewsBeforeFailure--;
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }

namespace {

std::string write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// What an analysis says, in a form to compare.
std::vector<std::string> said(const Analysis& analysis) {
  std::vector<std::string> lines;
  for (const Diagnostic& diagnostic : analysis.diagnostics) {
    lines.push_back(std::to_string(diagnostic.file) + ":" +
                    std::to_string(diagnostic.line) + ":" +
                    std::to_string(diagnostic.severity) + " " +
                    diagnostic.message);
  }
  for (const IndexedTask& task : analysis.tasks) lines.push_back(task.name);
  for (const IndexedDefinition& definition : analysis.definitions) {
    lines.push_back(definition.name + "=" + definition.value);
  }
  return lines;
}

Document document_of(const std::string& path, const std::string& text) {
  Document document;
  document.uri = "file://" + path;
  document.path = path;
  set_text(&document, text);
  return document;
}

TEST(Analysis, ARunOutOfMemoryEndsOnlyThatAnalysis) {
  std::string folder =
      testing::TempDir() + std::to_string(getpid()) + ".analysis_test";
  ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
  std::string lib = write_file(folder + "/lib.tovi",
                               "task lib\n    prnt x\n    print $(NOPE)\n");
  Workspace workspace;
  workspace.folders.push_back(folder);
  workspace.root = folder;
  // One document defines what the other does not: a failed analysis that
  // left its tables behind would show in the clean one.
  Document failing = document_of(folder + "/a.tovi",
                                 "A = 1\nB = $(A)\ninclude lib.tovi\ntask a\n  "
                                 "  call lib\n    print $(B)\n");
  Document clean =
      document_of(folder + "/b.tovi", "task b\n    print $(A)\n    prnt y\n");
  const std::vector<std::string> kClean = said(*analyse(workspace, clean));
  const std::vector<std::string> kFailing = said(*analyse(workspace, failing));
  ASSERT_EQ(kClean.size(), 3u);  // an error, a warning and its task

  int failed = 0;
  for (int allowed = 0;; allowed++) {
    SCOPED_TRACE(allowed);
    gNewsBeforeFailure = allowed;
    std::unique_ptr<Analysis> analysis;
    // Nothing escapes: no exception crosses the loader's frames, nor
    // comes out of the analysis.
    EXPECT_NO_THROW(analysis = analyse(workspace, failing));
    bool reached = gNewsBeforeFailure != -1;  // no allocation failed
    gNewsBeforeFailure = -1;
    if (analysis && !reached) {
      bool complete = said(*analysis) == kFailing;
      bool said_so = false;
      for (const Diagnostic& diagnostic : analysis->diagnostics) {
        said_so = said_so ||
                  diagnostic.message.find("out of memory") != std::string::npos;
      }
      EXPECT_TRUE(complete || said_so);
    }
    EXPECT_EQ(said(*analyse(workspace, clean)), kClean);
    if (reached) break;
    failed++;
  }
  EXPECT_GT(failed, 50);  // every allocation of a whole analysis was tried
  std::remove(lib.c_str());
  rmdir(folder.c_str());
}

}  // namespace
