// tovi_fuzzer: loads arbitrary bytes as a task file and runs a task of it,
// in-process, under AddressSanitizer and UndefinedBehaviorSanitizer.
//
// An input is the task name, the task file and, optionally, a second file:
//
//   NAME [ NUL ARG ]... LF MAIN [ "--- inc.txt" LF INC ]
//
// NAME is the command line's task argument, and each ARG an argument after
// it (a NUL, which no argument can hold, ends each); a NAME that is empty
// and followed by a NUL names no task, so the run prints the task listing.
// The NAME --check checks the file instead (tovi --check main.txt), and the
// NAME --dry-run makes a dry run whose task is the first ARG and the
// arguments after it the others (tovi --dry-run main.txt ARG...). An ARG
// that holds a '=' is a definition. The "--- inc.txt" line, when there is
// one, ends MAIN. MAIN and INC are written as main.txt and inc.txt in a
// directory of the target's own, which is the working directory during the
// run, so `include inc.txt` and `include main.txt` find them. Commands are
// never run (platform-fake.cpp), and a run that ends through terminate comes
// back here (platform-fake.cpp).
//
// The low four bits of the input's last byte set the loader's read size: 1
// to 15 bytes, so that lines, CR LF pairs and escapes fall across reads,
// or, for 0, the program's own.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clear_tables.h"
#include "loader.h"
#include "reader.h"
#include "report.h"

int tovi_main(int argc, char** argv);
// The run's load, in tovi.cpp.
extern Load gLoad;

namespace {

struct RunEnded {
  int status;
};

const char kIncLine[] = "--- inc.txt\n";

std::string gRunDir;
int gStartDir = -1;

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "tovi_fuzzer: %s\n", what);
  abort();
}

void write_file(const char* name, const uint8_t* data, size_t size) {
  std::string path = gRunDir + "/" + name;
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) fail("cannot write a task file");
  if (size && fwrite(data, 1, size, file) != size) fail("short write");
  fclose(file);
}

void remove_run_dir() {
  unlink((gRunDir + "/main.txt").c_str());
  unlink((gRunDir + "/inc.txt").c_str());
  rmdir(gRunDir.c_str());
}

// Where the "--- inc.txt" line starts in [data, end), or end.
const uint8_t* find_inc_line(const uint8_t* data, const uint8_t* end) {
  const size_t length = sizeof kIncLine - 1;
  for (const uint8_t* line = data; line < end;) {
    if (static_cast<size_t>(end - line) >= length &&
        memcmp(line, kIncLine, length) == 0) {
      return line;
    }
    const void* lf = memchr(line, '\n', end - line);
    if (!lf) break;
    line = static_cast<const uint8_t*>(lf) + 1;
  }
  return end;
}

// terminate releases the files being read and the body lines on every way
// out; the tables still point at anything it missed, where the leak checker
// would not see it as lost.
void check_released() {
  if (open_text_count(&gLoad) != 0) fail("a task file was left open");
  for (const Task& task : gLoad.gTasks) {
    for (const char* line : task.lines) {
      if (line) fail("a body line outlived the run");
    }
  }
}

}  // namespace

[[noreturn]] void fuzz_end_run(int status) { throw RunEnded{status}; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // A crash is written while the run directory is the working directory,
  // which goes away: unless told otherwise, crash files go where the
  // fuzzer was started.
  static std::vector<char*> args(*argv, *argv + *argc);
  static std::string prefix;
  bool has_prefix = false;
  for (char* arg : args) {
    if (strncmp(arg, "-artifact_prefix=", 17) == 0) has_prefix = true;
  }
  char* cwd = getcwd(nullptr, 0);
  if (!has_prefix && cwd) {
    prefix = std::string("-artifact_prefix=") + cwd + "/";
    args.insert(args.begin() + 1, &prefix[0]);
    *argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    *argv = args.data();
  }
  free(cwd);

  const char* tmp = getenv("TMPDIR");
  std::string dir =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/tovi-fuzz-XXXXXX";
  if (!mkdtemp(&dir[0])) fail("mkdtemp failed");
  gRunDir = dir;
  gStartDir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (gStartDir < 0) fail("cannot open the working directory");
  atexit(remove_run_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // With a '/' an include statement could name any file on the machine,
  // /dev/zero among them, which reads for ever. Without one it names
  // main.txt, inc.txt, ".", ".." or nothing that exists.
  if (memchr(data, '/', size)) return -1;

  const uint8_t* end = data + size;
  const uint8_t* lf = static_cast<const uint8_t*>(memchr(data, '\n', size));
  const uint8_t* main_start = lf ? lf + 1 : end;
  // The arguments of the first line, each ended by a NUL or the line's end.
  std::string line(data, lf ? lf : end);
  std::vector<std::string> words;
  for (size_t at = 0;;) {
    size_t nul = line.find('\0', at);
    words.push_back(line.substr(at, nul - at));
    if (nul == std::string::npos) break;
    at = nul + 1;
  }
  bool has_task = !(words[0].empty() && words.size() > 1);

  const uint8_t* inc_line = find_inc_line(main_start, end);
  write_file("main.txt", main_start, inc_line - main_start);
  if (inc_line < end) {
    const uint8_t* inc_start = inc_line + sizeof kIncLine - 1;
    write_file("inc.txt", inc_start, end - inc_start);
  } else {
    unlink((gRunDir + "/inc.txt").c_str());
  }

  char prog[] = "tovi";
  char path[] = "main.txt";
  std::vector<char*> argv = {prog};
  if (words[0] == "--check") {
    argv.push_back(&words[0][0]);
    argv.push_back(path);
  } else if (words[0] == "--dry-run") {
    argv.push_back(&words[0][0]);
    argv.push_back(path);
    for (size_t i = 1; i < words.size(); i++) argv.push_back(&words[i][0]);
  } else {
    argv.push_back(path);
    if (has_task) {
      for (std::string& word : words) argv.push_back(&word[0]);
    }
  }
  argv.push_back(nullptr);

  set_read_piece_size(size ? data[size - 1] & 0x0F : 0);
  if (chdir(gRunDir.c_str()) != 0) fail("cannot enter the run directory");
  try {
    tovi_main(static_cast<int>(argv.size() - 1), argv.data());
  } catch (const RunEnded&) {
    // An exit line or an error: the status is the product's business.
  }
  if (fchdir(gStartDir) != 0) fail("cannot go back to the working directory");

  check_released();
  clear_load(&gLoad);
  return 0;
}
