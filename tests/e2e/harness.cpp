// e2e: runs tovi on golden cases and compares its exact output and status.
//
//   e2e [--tovi PATH] [--wrapper "CMD ARGS"] [--platform posix|windows]
//       [--keep] [--check-clean | --format-all] CASE_OR_DIR...
//
// With --check-clean the cases' runs are not made: each task file that a run
// names is checked with tovi --check instead, which must find nothing, but
// in the cases marked "--- trap". With --format-all they are not made
// either: every file of every case is formatted with tovi --fmt, which must
// prove its new text or leave a file that does not load as it is, and a
// second tovi --fmt --check of a formatted file must find nothing to change.
//
// The case format is described in tests/e2e/README.md. E2E_ALLOWED_STDERR,
// when set, drops the standard error lines that hold it before comparing. Exit
// status: 0 when every case passed (or was skipped), 1 when one failed, 77 when
// the only case given was skipped (CTest's skip code).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string tovi = "tovi";
  std::vector<std::string> wrapper;
  std::string platform = "posix";
  bool keep = false;
  bool check_clean = false;
  bool format_all = false;
  // Standard error lines holding this are not compared: the sanitizer build
  // warns when an allocation is refused, which a case provokes on purpose.
  std::string allowed_stderr;
};

struct File {
  std::string path;
  std::string bytes;
  bool is_dir = false;
};

// One run of the binary and what it must give.
struct Run {
  std::vector<std::string> args;
  bool has_stdin = false;
  std::string stdin_bytes;
  std::string stdout_bytes;
  std::string stdout_file;  // expected stdout read from the case directory
  bool stdout_raw = false;  // compare without mapping CR LF on Windows
  // Where standard output goes when not to the harness: "full" (/dev/full),
  // "closed" or "broken-pipe" (a pipe whose reader has gone).
  std::string stdout_elsewhere;
  std::string stderr_bytes;
  bool has_status = false;
  long status = 0;
  int status_signal = 0;  // the signal that must end the run, or 0
  std::string line;       // where the run starts in the case file
};

struct Case {
  std::string path;
  std::string description;
  std::vector<File> files;
  std::string setup;
  std::vector<Run> runs;  // in order, all in the same directory
  std::string only;
  std::vector<std::string> wrapper;  // run tovi through this, in the case dir
  std::vector<int> ignored_signals;  // tovi starts with these ignored
  bool needs_root = false;
  // Its task files hold a trap or an error on purpose: tovi --check finds
  // something there.
  bool trap = false;
  // unshare --pid --fork must work: tovi runs as process 1 of a namespace.
  bool needs_pid_namespace = false;
  int timeout_seconds = 120;
};

[[noreturn]] void die(const std::string& message) {
  fprintf(stderr, "e2e: %s\n", message.c_str());
  exit(2);
}

// The signals a case can name, as kill -l names them.
const struct {
  const char* name;
  int number;
} kSignals[] = {
    {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"KILL", SIGKILL},
    {"PIPE", SIGPIPE}, {"TERM", SIGTERM}, {"CHLD", SIGCHLD},
};

int signal_number(const std::string& name, const std::string& where) {
  for (const auto& s : kSignals) {
    if (name == s.name) return s.number;
  }
  die(where + ": unknown signal '" + name + "'");
}

std::string signal_name(int number) {
  for (const auto& s : kSignals) {
    if (number == s.number) return s.name;
  }
  return std::to_string(number);
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Backslash escapes of an escaped section: \\ \r \n \t \v \f \0 \xHH, and a
// backslash that ends a line joins it to the next one.
std::string unescape(const std::string& text, const std::string& where) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) die(where + ": backslash at the end of a section");
    switch (char c = text[i]) {
      case '\\':
        out += '\\';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case 'f':
        out += '\f';
        break;
      case '0':
        out += '\0';
        break;
      case '\n':
        break;
      case 'x': {
        int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (high < 0 || low < 0) die(where + ": bad \\x escape");
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        die(where + ": unknown escape \\" + std::string(1, c));
    }
  }
  return out;
}

// Splits a run line into arguments: blanks separate them, and "..." or
// '...' groups blanks into one (possibly empty) argument. \ escapes work
// inside double quotes.
std::vector<std::string> split_args(const std::string& text,
                                    const std::string& where) {
  std::vector<std::string> args;
  size_t i = 0;
  while (true) {
    while (i < text.size() && text[i] == ' ') i++;
    if (i == text.size()) break;
    std::string arg;
    while (i < text.size() && text[i] != ' ') {
      char quote = text[i];
      if (quote == '"' || quote == '\'') {
        size_t close = text.find(quote, i + 1);
        if (close == std::string::npos) die(where + ": unclosed quote");
        std::string inner = text.substr(i + 1, close - i - 1);
        arg += quote == '"' ? unescape(inner, where) : inner;
        i = close + 1;
      } else {
        arg += text[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The source tree a case belongs to: its absolute path up to "tests/e2e/".
std::string source_root(const std::string& case_path) {
  char* resolved = realpath(case_path.c_str(), nullptr);
  std::string absolute = resolved ? resolved : "";
  free(resolved);
  size_t at = absolute.rfind("/tests/e2e/");
  if (at == std::string::npos)
    die(case_path + ": copy needs a case in tests/e2e/");
  return absolute.substr(0, at + 1);
}

Case parse_case(const std::string& path) {
  Case c;
  c.path = path;
  std::string text = read_whole(path);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }

  size_t i = 0;
  for (; i < lines.size() && lines[i].rfind("---", 0) != 0; i++) {
    if (lines[i].rfind("# ", 0) == 0)
      c.description += lines[i].substr(2) + "\n";
  }
  while (i < lines.size()) {
    std::string where = path + ":" + std::to_string(i + 1);
    std::vector<std::string> header = split_args(lines[i].substr(3), where);
    std::string keyword = header.empty() ? "" : header[0];
    // The body of a section runs to the next "--- " line.
    size_t body_end = i + 1;
    while (body_end < lines.size() && lines[body_end].rfind("--- ", 0) != 0 &&
           lines[body_end] != "---") {
      body_end++;
    }
    std::string body;
    for (size_t k = i + 1; k < body_end; k++) body += lines[k] + "\n";
    bool escaped =
        std::find(header.begin(), header.end(), "escaped") != header.end();
    if (escaped) body = unescape(body, where);
    bool has_body = body_end > i + 1;

    Run* run = c.runs.empty() ? nullptr : &c.runs.back();
    bool per_run = keyword == "stdin" || keyword == "stdout" ||
                   keyword == "stderr" || keyword == "status";
    if (per_run && !run) die(where + ": " + keyword + " before any run");

    if (keyword == "file") {
      if (header.size() < 2) die(where + ": file needs a path");
      c.files.push_back({header[1], body, false});
    } else if (keyword == "copy") {
      if (header.size() != 2 || has_body) die(where + ": copy needs one path");
      c.files.push_back(
          {header[1], read_whole(source_root(path) + header[1]), false});
    } else if (keyword == "dir") {
      if (header.size() < 2) die(where + ": dir needs a path");
      c.files.push_back({header[1], "", true});
    } else if (keyword == "setup") {
      c.setup = body;
    } else if (keyword == "run") {
      if (has_body) die(where + ": run takes its arguments on its own line");
      Run next;
      next.args = split_args(
          lines[i].substr(std::min<size_t>(lines[i].size(), 7)), where);
      next.line = where;
      c.runs.push_back(next);
    } else if (keyword == "stdin") {
      run->has_stdin = true;
      run->stdin_bytes = body;
    } else if (keyword == "stdout") {
      if (header.size() >= 3 && header[1] == "from") {
        run->stdout_file = header[2];
      } else if (header.size() == 2 &&
                 (header[1] == "full" || header[1] == "closed" ||
                  header[1] == "broken-pipe")) {
        if (has_body) die(where + ": nothing of that output is compared");
        run->stdout_elsewhere = header[1];
      } else {
        run->stdout_bytes = body;
      }
      run->stdout_raw =
          std::find(header.begin(), header.end(), "raw") != header.end();
    } else if (keyword == "stderr") {
      run->stderr_bytes = body;
    } else if (keyword == "status") {
      run->has_status = true;
      if (header.size() == 3 && header[1] == "signal") {
        run->status_signal = signal_number(header[2], where);
      } else if (header.size() == 2) {
        run->status = strtol(header[1].c_str(), nullptr, 10);
      } else {
        die(where + ": status needs a number or 'signal NAME'");
      }
    } else if (keyword == "only") {
      if (header.size() != 2) die(where + ": only needs a platform");
      c.only = header[1];
    } else if (keyword == "wrapper") {
      c.wrapper.assign(header.begin() + 1, header.end());
      if (c.wrapper.empty()) die(where + ": wrapper needs a command");
    } else if (keyword == "ignore") {
      if (header.size() < 2) die(where + ": ignore needs signal names");
      for (size_t k = 1; k < header.size(); k++) {
        c.ignored_signals.push_back(signal_number(header[k], where));
      }
    } else if (keyword == "needs") {
      for (size_t k = 1; k < header.size(); k++) {
        if (header[k] == "root") {
          c.needs_root = true;
        } else if (header[k] == "pid-namespace") {
          c.needs_pid_namespace = true;
        } else {
          die(where + ": needs takes 'root' and 'pid-namespace'");
        }
      }
      if (header.size() < 2) die(where + ": needs what?");
    } else if (keyword == "trap") {
      if (header.size() != 1) die(where + ": trap takes nothing");
      c.trap = true;
    } else if (keyword == "timeout") {
      if (header.size() != 2) die(where + ": timeout needs seconds");
      c.timeout_seconds = atoi(header[1].c_str());
    } else {
      die(where + ": unknown section '" + keyword + "'");
    }
    i = body_end;
  }
  if (c.runs.empty()) die(path + ": no run line");
  for (const auto& run : c.runs) {
    if (!run.has_status) die(run.line + ": run without a status line");
  }
  if (c.description.empty()) die(path + ": no description");
  return c;
}

void make_parents(const std::string& dir, const std::string& relative) {
  size_t slash = 0;
  while ((slash = relative.find('/', slash + 1)) != std::string::npos) {
    mkdir((dir + "/" + relative.substr(0, slash)).c_str(), 0755);
  }
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) die("cannot write " + path);
}

struct Outcome {
  std::string out, err;
  int status = -1;
  int signal = 0;       // the signal that ended the program, or 0
  std::string problem;  // a timeout
};

// How the program starts beside its arguments and standard input.
struct Start {
  std::string stdout_elsewhere;  // as in Run
  std::vector<int> ignored_signals;
};

// Sets up a child before exec as a fresh shell would start a command: every
// signal at its default (the harness itself ignores SIGPIPE, and whatever
// started the harness may have ignored others), none blocked, no core file,
// and a process group of its own, so that a command that signals its group
// reaches the program and its commands but not the harness.
void start_like_a_shell(const Start& start) {
  for (int sig = 1; sig < NSIG; sig++) signal(sig, SIG_DFL);
  for (int sig : start.ignored_signals) signal(sig, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  setpgid(0, 0);
}

// text with the case's folder, which differs from run to run, written as
// "{case}": as POSIX names it, and as Windows does under Wine (Z:\tmp\...).
std::string with_case_folder_named(std::string text, const std::string& dir) {
  std::string windows = "Z:" + dir;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  for (const std::string& name : {dir, windows}) {
    for (size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at)) {
      text.replace(at, name.size(), "{case}");
    }
  }
  return text;
}

// Runs program with argv (argv[0] as given) in dir with stdin_bytes on a pipe
// (or /dev/null) and collects standard output and standard error.
Outcome run(const std::string& program, const std::vector<std::string>& argv,
            const std::string& dir, bool has_stdin,
            const std::string& stdin_bytes, int timeout,
            const Start& start = Start()) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) die("pipe failed");
  // A pipe whose reader is gone before the program starts, so that its
  // first write to it fails.
  int broken_pipe[2] = {-1, -1};
  if (start.stdout_elsewhere == "broken-pipe") {
    if (pipe(broken_pipe)) die("pipe failed");
    close(broken_pipe[0]);
  }
  pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    start_like_a_shell(start);
    if (chdir(dir.c_str()) != 0) _exit(126);
    int input = in_pipe[0];
    if (!has_stdin) input = open("/dev/null", O_RDONLY);
    dup2(input, 0);
    dup2(err_pipe[1], 2);
    if (start.stdout_elsewhere == "full") {
      int full = open("/dev/full", O_WRONLY);
      if (full < 0) _exit(126);
      dup2(full, 1);
      close(full);
    } else if (start.stdout_elsewhere == "broken-pipe") {
      dup2(broken_pipe[1], 1);
      close(broken_pipe[1]);
    } else if (start.stdout_elsewhere == "closed") {
      close(1);
    } else {
      dup2(out_pipe[1], 1);
    }
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1],
                   err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(program.c_str(), args.data());
    _exit(127);
  }
  setpgid(pid, pid);  // as the child does, so that a kill of the group
                      // cannot come before the group exists
  if (broken_pipe[1] >= 0) close(broken_pipe[1]);
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  Outcome outcome;
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (!has_stdin || stdin_bytes.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  time_t deadline = time(nullptr) + timeout;
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    int left = static_cast<int>(deadline - time(nullptr));
    if (left <= 0 || poll(fds, n, left * 1000) == 0) {
      // tovi starts each command in a group of its own, which a kill of
      // tovi's group misses: a TERM tovi passes on first, then the KILL.
      kill(-pid, SIGTERM);
      for (int tenths = 0; tenths < 20; tenths++) {
        siginfo_t ended = {};
        // Left to be reaped below, as any run's end.
        waitid(P_PID, static_cast<id_t>(pid), &ended,
               WEXITED | WNOHANG | WNOWAIT);
        if (ended.si_pid != 0) break;
        usleep(100 * 1000);
      }
      kill(-pid, SIGKILL);
      outcome.problem = "timed out after " + std::to_string(timeout) + " s";
      break;
    }
    for (int k = 0; k < n; k++) {
      if (!fds[k].revents) continue;
      int fd = fds[k].fd;
      if (fd == in_fd) {
        ssize_t w = write(fd, stdin_bytes.data() + written,
                          stdin_bytes.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN) written = stdin_bytes.size();
        if (written == stdin_bytes.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buffer[65536];
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fd);
        (fd == out_fd ? out_fd : err_fd) = -1;
      } else {
        (fd == out_fd ? outcome.out : outcome.err).append(buffer, got);
      }
    }
  }
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    outcome.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status) && outcome.problem.empty()) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

std::string visible(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      out += "\\n\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string without_cr_lf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string without_lines_holding(const std::string& text,
                                  const std::string& needle) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    if (line.find(needle) == std::string::npos) out += line;
    start = end;
  }
  return out;
}

void remove_tree(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

enum Result { kPass, kFail, kSkip };

// The options that stand before the task file, in any order. An option
// added to tovi goes here too, or its cases' files go unchecked.
const char* const kOptionsBeforeTheFile[] = {"--dry-run", "--list", "--json",
                                             "--check", "--fmt"};

// The index of the task file in a run's arguments, as tovi reads them: the
// first that is none of those options; args.size() when there is none.
size_t file_argument(const std::vector<std::string>& args) {
  size_t at = 0;
  while (at < args.size() &&
         std::find(std::begin(kOptionsBeforeTheFile),
                   std::end(kOptionsBeforeTheFile),
                   args[at]) != std::end(kOptionsBeforeTheFile)) {
    at++;
  }
  return at;
}

// tovi --check on each task file in dir that a run of the case names (after
// its options): a case that is not about a trap must check clean.
void check_task_files(const Case& c, const Options& options,
                      const std::string& dir,
                      std::vector<std::string>* failures) {
  std::vector<std::string> checked;
  for (const Run& r : c.runs) {
    size_t at = file_argument(r.args);
    // --help and --version name no file.
    if (at == r.args.size() || r.args[0] == "--help" ||
        r.args[0] == "--version") {
      continue;
    }
    const std::string& file = r.args[at];
    struct stat info;
    if (file.empty() || file[0] == '/' ||
        stat((dir + "/" + file).c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode) ||
        std::find(checked.begin(), checked.end(), file) != checked.end()) {
      continue;
    }
    checked.push_back(file);
    std::vector<std::string> argv = options.wrapper;
    std::string program = argv.empty() ? options.tovi : argv[0];
    argv.push_back(argv.empty() ? "tovi" : options.tovi);
    argv.push_back("--check");
    argv.push_back(file);
    // With the run's definitions, which --check takes as the run does
    // (after a run's task, which may hold a '=' itself).
    bool runs = std::find(r.args.begin(), r.args.begin() + at, "--list") ==
                    r.args.begin() + at &&
                std::find(r.args.begin(), r.args.begin() + at, "--check") ==
                    r.args.begin() + at;
    for (size_t i = at + (runs ? 2 : 1); i < r.args.size(); i++) {
      if (r.args[i].find('=') != std::string::npos) argv.push_back(r.args[i]);
    }
    Outcome outcome = run(program, argv, dir, false, "", c.timeout_seconds);
    if (outcome.status != 0 || outcome.signal || !outcome.problem.empty() ||
        !outcome.out.empty() || !outcome.err.empty()) {
      failures->push_back("tovi --check " + file + " found something:\n" +
                          visible(outcome.out + outcome.err) + outcome.problem);
    }
  }
}

// tovi --fmt on each file of the case, then tovi --fmt --check on it: the
// first proves its text or leaves a file that does not load as it is (255),
// and the second finds the formatted file in the layout.
void format_files(const Case& c, const Options& options, const std::string& dir,
                  std::vector<std::string>* failures) {
  for (const File& file : c.files) {
    if (file.is_dir) continue;
    struct stat info;
    if (stat((dir + "/" + file.path).c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    std::vector<std::string> argv = options.wrapper;
    std::string program = argv.empty() ? options.tovi : argv[0];
    argv.push_back(argv.empty() ? "tovi" : options.tovi);
    argv.push_back("--fmt");
    argv.push_back(file.path);
    Outcome first = run(program, argv, dir, false, "", c.timeout_seconds);
    if (first.signal || !first.problem.empty() ||
        (first.status != 0 && first.status != 255)) {
      failures->push_back("tovi --fmt " + file.path + ": status " +
                          std::to_string(first.status) + "\n" +
                          visible(first.out + first.err) + first.problem);
      continue;
    }
    if (first.status != 0) continue;  // a file that does not load
    argv.insert(argv.end() - 1, "--check");
    Outcome again = run(program, argv, dir, false, "", c.timeout_seconds);
    if (again.status != 0 || again.signal || !again.out.empty() ||
        !again.err.empty()) {
      failures->push_back("tovi --fmt --check " + file.path +
                          " after tovi --fmt, status " +
                          std::to_string(again.status) + ":\n" +
                          visible(again.out + again.err) + again.problem);
    }
  }
}

Result run_case(const Case& c, const Options& options) {
  if (!c.only.empty() && c.only != options.platform) return kSkip;
  if (options.check_clean && c.trap) return kSkip;
  if (c.needs_root && geteuid() != 0) {
    printf("SKIP %s: needs root\n", c.path.c_str());
    return kSkip;
  }
  if (c.needs_pid_namespace) {
    // Containers often refuse a new namespace even to root.
    Outcome probe = run("unshare", {"unshare", "--pid", "--fork", "true"}, ".",
                        false, "", 30);
    if (probe.status != 0 || !probe.problem.empty()) {
      printf("SKIP %s: needs a PID namespace; unshare --pid --fork said: %s\n",
             c.path.c_str(), (probe.err + probe.problem).c_str());
      return kSkip;
    }
  }

  const char* tmp = getenv("TMPDIR");
  std::string dir_template =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/tovi-e2e-XXXXXX";
  std::vector<char> dir_name(dir_template.begin(), dir_template.end());
  dir_name.push_back('\0');
  if (!mkdtemp(dir_name.data())) die("mkdtemp failed");
  std::string dir = dir_name.data();

  for (const auto& file : c.files) {
    make_parents(dir, file.path);
    if (file.is_dir) {
      mkdir((dir + "/" + file.path).c_str(), 0755);
    } else {
      write_file(dir + "/" + file.path, file.bytes);
    }
  }
  std::vector<std::string> failures;
  if (!c.setup.empty()) {
    Outcome setup =
        run("/bin/sh", {"/bin/sh", "-c", c.setup}, dir, false, "", 300);
    if (setup.status != 0 || !setup.problem.empty()) {
      failures.push_back("setup failed: " + setup.err + setup.problem);
    }
  }

  if (options.check_clean) {
    check_task_files(c, options, dir, &failures);
  }
  if (options.format_all) format_files(c, options, dir, &failures);
  for (const Run& r : c.runs) {
    if (!failures.empty() || options.check_clean || options.format_all) break;
    // The program is started as "tovi", so that the usage text it prints
    // does not depend on where the build put it.
    std::vector<std::string> argv = options.wrapper;
    argv.insert(argv.end(), c.wrapper.begin(), c.wrapper.end());
    std::string program = argv.empty() ? options.tovi : argv[0];
    argv.push_back(argv.empty() ? "tovi" : options.tovi);
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    Outcome outcome =
        run(program, argv, dir, r.has_stdin, r.stdin_bytes, c.timeout_seconds,
            {r.stdout_elsewhere, c.ignored_signals});
    std::string prefix = c.runs.size() > 1 ? r.line + ": " : "";
    std::string expected_out = r.stdout_bytes;
    if (!r.stdout_file.empty()) {
      // The file may be one that tovi's commands were to make.
      std::string path = dir + "/" + r.stdout_file;
      if (access(path.c_str(), R_OK) != 0) {
        failures.push_back(prefix + "no file " + r.stdout_file);
        continue;
      }
      expected_out = read_whole(path);
    }

    std::string actual_out = outcome.out;
    if (options.platform == "windows" && !r.stdout_raw) {
      actual_out = without_cr_lf(actual_out);
    }
    if (!r.stdout_raw) actual_out = with_case_folder_named(actual_out, dir);
    if (!outcome.problem.empty()) failures.push_back(prefix + outcome.problem);
    if (actual_out != expected_out) {
      failures.push_back(prefix + "stdout differs\n--- expected\n" +
                         visible(expected_out) + "--- actual\n" +
                         visible(actual_out));
    }
    std::string actual_err = outcome.err;
    if (options.platform == "windows") actual_err = without_cr_lf(actual_err);
    if (!options.allowed_stderr.empty()) {
      actual_err = without_lines_holding(actual_err, options.allowed_stderr);
    }
    if (actual_err != r.stderr_bytes) {
      failures.push_back(prefix + "stderr differs\n--- expected\n" +
                         visible(r.stderr_bytes) + "--- actual\n" +
                         visible(actual_err));
    }
    // The status as the program means it (-1, 300); the system hands back
    // its low 8 bits. Wine makes a status whose low 8 bits are all 0 but
    // which is not 0 itself (256, INT_MIN) 1, so that it still fails.
    int expected_status = static_cast<int>(r.status & 0xff);
    if (options.platform == "windows" && r.status != 0 && expected_status == 0)
      expected_status = 1;
    std::string expected =
        r.status_signal ? "killed by signal " + signal_name(r.status_signal)
                        : "status " + std::to_string(expected_status) + " (" +
                              std::to_string(r.status) + ")";
    std::string actual = outcome.signal
                             ? "killed by signal " + signal_name(outcome.signal)
                             : "status " + std::to_string(outcome.status);
    bool same = r.status_signal
                    ? outcome.signal == r.status_signal
                    : !outcome.signal && outcome.status == expected_status;
    if (outcome.problem.empty() && !same) {
      failures.push_back(prefix + actual + ", expected " + expected);
    }
  }

  if (!options.keep) remove_tree(dir);
  if (failures.empty()) return kPass;
  printf("FAIL %s\n  %s", c.path.c_str(), c.description.c_str());
  for (const auto& failure : failures) printf("%s\n", failure.c_str());
  if (options.keep) printf("(kept %s)\n", dir.c_str());
  return kFail;
}

void collect(const std::string& path, std::vector<std::string>* cases) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) die("no such case: " + path);
  if (!S_ISDIR(info.st_mode)) {
    cases->push_back(path);
    return;
  }
  std::vector<std::string> entries;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string full = path + "/" + name;
      struct stat sub;
      if (stat(full.c_str(), &sub) != 0) continue;
      if (S_ISDIR(sub.st_mode) ||
          (name.size() > 5 && name.compare(name.size() - 5, 5, ".case") == 0)) {
        entries.push_back(full);
      }
    }
    closedir(dir);
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) collect(entry, cases);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Options options;
  if (const char* allowed = getenv("E2E_ALLOWED_STDERR")) {
    options.allowed_stderr = allowed;
  }
  std::vector<std::string> cases;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--tovi" && i + 1 < argc) {
      options.tovi = argv[++i];
    } else if (arg == "--wrapper" && i + 1 < argc) {
      options.wrapper = split_words(argv[++i]);
    } else if (arg == "--platform" && i + 1 < argc) {
      options.platform = argv[++i];
    } else if (arg == "--keep") {
      options.keep = true;
    } else if (arg == "--check-clean") {
      options.check_clean = true;
    } else if (arg == "--format-all") {
      options.format_all = true;
    } else {
      collect(arg, &cases);
    }
  }
  if (cases.empty()) die("no cases given");
  // A relative binary path would be taken from each case's own directory.
  if (options.tovi.find('/') != std::string::npos && options.tovi[0] != '/') {
    char* absolute = realpath(options.tovi.c_str(), nullptr);
    if (!absolute) die("no such binary: " + options.tovi);
    options.tovi = absolute;
    free(absolute);
  }

  int passed = 0, failed = 0, skipped = 0;
  for (const auto& path : cases) {
    switch (run_case(parse_case(path), options)) {
      case kPass:
        passed++;
        break;
      case kFail:
        failed++;
        break;
      case kSkip:
        skipped++;
        break;
    }
  }
  if (cases.size() > 1) {
    printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
  }
  if (failed) return 1;
  if (cases.size() == 1 && skipped == 1) return 77;
  return 0;
}
