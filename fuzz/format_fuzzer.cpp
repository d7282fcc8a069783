// format_fuzzer: formats arbitrary bytes as a task file, in memory, under
// AddressSanitizer and UndefinedBehaviorSanitizer, and checks the
// formatter's two promises: the formatted text loads as the old one did
// (the formatter's own proof refusing its layout is a finding, not an
// answer), and formatting it again changes nothing.
//
// An input is the task file and, optionally, a file it can include:
//
//   MAIN [ "--- inc.txt" LF INC ]
//
// An include of inc.txt is served INC from memory; every other include is
// refused, so nothing is read from the disk.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format.h"

namespace {

const char kIncLine[] = "--- inc.txt\n";

struct MemoryIncludes {
  Resolver resolver;  // first
  std::string inc;
};

Resolved resolve(Resolver* self, const char* path, const char*) {
  MemoryIncludes* includes = reinterpret_cast<MemoryIncludes*>(self);
  if (strcmp(path, "inc.txt") == 0) {
    return {Resolved::kText,      path,    includes->inc.data(),
            includes->inc.size(), nullptr, nullptr};
  }
  return {Resolved::kRefused, path, nullptr, 0, "not served", nullptr};
}

[[noreturn]] void finding(const char* what, const std::string& text,
                          const char* message) {
  fprintf(stderr, "format_fuzzer: %s\n%s\n--- text (%zu bytes) ---\n%s\n", what,
          message ? message : "", text.size(), text.c_str());
  abort();
}

}  // namespace

// The fake platform's way out of the process: every load of the formatter
// is protected, so nothing may end the process.
[[noreturn]] void fuzz_end_run(int status) {
  fprintf(stderr, "format_fuzzer: the process would end with %d\n", status);
  abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  MemoryIncludes includes = {{resolve}, ""};
  size_t split = input.find(kIncLine);
  if (split != std::string::npos && (split == 0 || input[split - 1] == '\n')) {
    includes.inc = input.substr(split + sizeof kIncLine - 1);
    input.resize(split);
  }

  FormatBuffer formatted;
  FormatReport report = {};
  FormatOutcome outcome = format_text("main.txt", input.data(), input.size(),
                                      &includes.resolver, &formatted, &report);
  if (outcome == kFormatNotProven || outcome == kFormatFailed) {
    finding("the layout changed what the file does", input, report.message);
  }
  free_format_report(&report);
  if (outcome == kFormatChanged) {
    std::string once(formatted.bytes, formatted.length);
    FormatBuffer again;
    if (format_text("main.txt", once.data(), once.size(), &includes.resolver,
                    &again, &report) != kFormatUnchanged) {
      finding("a second pass changed the formatted text", once, report.message);
    }
    free_format_report(&report);
    free_format_buffer(&again);
    FormatBuffer diff = {};
    if (!unified_diff("main.txt", input.data(), input.size(), once.data(),
                      once.size(), &diff) ||
        diff.length == 0) {
      finding("no diff of a changed text", input, nullptr);
    }
    free_format_buffer(&diff);
  }
  free_format_buffer(&formatted);
  return 0;
}
