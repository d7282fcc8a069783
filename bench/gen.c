/* gen: writes the benchmark's workloads into a directory, the same bytes on
 * every run.
 *
 *   gen DIR [SIZE_MB]
 *
 * DIR/w1  a typical project: tasks.txt (+ common.txt), Makefile (+ common.mk)
 *         and build.ninja (+ common.ninja) describing the same build
 * DIR/w2  one task, make target and ninja build running `true` 60 times
 * DIR/w3  big.txt: SIZE_MB (default 100) MiB of task file within tovi's
 *         capacities: 200 definitions, 64 tasks, and comments, prose and
 *         empty lines around them; big.mk and big.ninja, the same content
 *         for make and ninja: comments and empty lines as they are,
 *         definitions (with ${NAME} for ninja), tasks as targets or edges,
 *         prose as comments
 *
 *   gen --w3-only DIR SIZE_MB   writes DIR/big.txt alone
 *
 *   gen --lsp DIR   writes the language server's buffers, each of an exact
 *         number of lines: clean20k.tovi and clean1m.tovi (20,000 and
 *         1,000,000 lines that tovi --check passes), warn20k.tovi (20,000
 *         lines, each a print line at the left margin: one warning each)
 *         and mixed200k.tovi (200,000 lines, 1,000 of them such warnings)
 */
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static FILE *open_out(const char *dir, const char *name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE *f = fopen(path, "wb");
  if (!f) {
    perror(path);
    exit(1);
  }
  return f;
}

static void make_dir(const char *path) {
  if (mkdir(path, 0777) != 0 && errno != EEXIST) {
    perror(path);
    exit(1);
  }
}

static void close_out(FILE *f) {
  if (ferror(f) || fclose(f) != 0) {
    perror("write");
    exit(1);
  }
}

/* ---- W1: start-up and parse ------------------------------------------ */

static const char kW1Tasks[] =
    "# tasks.txt: builds, tests and ships a small C program.\n"
    "CC = cc\n"
    "CFLAGS = -O2 -Wall -Wextra\n"
    "OUT = build\n"
    "include common.txt\n"
    "\n"
    "task all\n"
    "    call build\n"
    "    call test\n"
    "\n"
    "task build\n"
    "    print building $(NAME) $(VERSION) with $(CC)\n"
    "    cmd mkdir -p $(OUT)\n"
    "    cmd $(CC) $(CFLAGS) -c src/main.c -o $(OUT)/main.o\n"
    "    cmd $(CC) $(CFLAGS) -c src/util.c -o $(OUT)/util.o\n"
    "    cmd $(CC) -o $(OUT)/$(NAME) $(OUT)/main.o $(OUT)/util.o\n"
    "\n"
    "task test\n"
    "    call build\n"
    "    cmd ./$(OUT)/$(NAME) --self-test\n"
    "    cmd sh tests/run.sh $(OUT)/$(NAME)\n"
    "\n"
    "task install\n"
    "    call build\n"
    "    cmd mkdir -p $(PREFIX)/bin\n"
    "    cmd cp $(OUT)/$(NAME) $(PREFIX)/bin/$(NAME)\n"
    "\n"
    "task clean\n"
    "    cmd rm -rf $(OUT)\n"
    "    print cleaned\n"
    "\n"
    "task dist\n"
    "    call clean\n"
    "    cmd tar czf $(NAME)-$(VERSION).tar.gz src tests tasks.txt\n"
    "\n"
    "# Checks that need no build.\n"
    "task lint\n"
    "    cmd cppcheck --quiet src\n"
    "    cmd shellcheck tests/run.sh\n"
    "\n"
    "task docs\n"
    "    cmd mkdir -p $(OUT)/docs\n"
    "    cmd cp README $(OUT)/docs/\n"
    "\n"
    "task hello\n"
    "    print hello from $(NAME)\n"
    "\n"
    "task ci\n"
    "    call lint\n"
    "    call test\n"
    "    call dist\n";

static const char kW1Common[] =
    "# common.txt: names every task file of the project shares.\n"
    "NAME = demo\n"
    "VERSION = 1.0\n"
    "PREFIX = /usr/local\n"
    "\n"
    "task release\n"
    "    call dist\n"
    "    print released $(NAME) $(VERSION)\n";

static const char kW1Makefile[] =
    "# Makefile: the same project as tasks.txt.\n"
    "CC = cc\n"
    "CFLAGS = -O2 -Wall -Wextra\n"
    "OUT = build\n"
    "include common.mk\n"
    "\n"
    ".PHONY: all build test install clean dist lint docs hello ci release\n"
    "\n"
    "all: build test\n"
    "\n"
    "build:\n"
    "\t@echo building $(NAME) $(VERSION) with $(CC)\n"
    "\tmkdir -p $(OUT)\n"
    "\t$(CC) $(CFLAGS) -c src/main.c -o $(OUT)/main.o\n"
    "\t$(CC) $(CFLAGS) -c src/util.c -o $(OUT)/util.o\n"
    "\t$(CC) -o $(OUT)/$(NAME) $(OUT)/main.o $(OUT)/util.o\n"
    "\n"
    "test: build\n"
    "\t./$(OUT)/$(NAME) --self-test\n"
    "\tsh tests/run.sh $(OUT)/$(NAME)\n"
    "\n"
    "install: build\n"
    "\tmkdir -p $(PREFIX)/bin\n"
    "\tcp $(OUT)/$(NAME) $(PREFIX)/bin/$(NAME)\n"
    "\n"
    "clean:\n"
    "\trm -rf $(OUT)\n"
    "\t@echo cleaned\n"
    "\n"
    "dist: clean\n"
    "\ttar czf $(NAME)-$(VERSION).tar.gz src tests tasks.txt\n"
    "\n"
    "# Checks that need no build.\n"
    "lint:\n"
    "\tcppcheck --quiet src\n"
    "\tshellcheck tests/run.sh\n"
    "\n"
    "docs:\n"
    "\tmkdir -p $(OUT)/docs\n"
    "\tcp README $(OUT)/docs/\n"
    "\n"
    "hello:\n"
    "\t@echo hello from $(NAME)\n"
    "\n"
    "ci: lint test dist\n";

static const char kW1CommonMk[] =
    "# common.mk: names every makefile of the project shares.\n"
    "NAME = demo\n"
    "VERSION = 1.0\n"
    "PREFIX = /usr/local\n"
    "\n"
    "release: dist\n"
    "\t@echo released $(NAME) $(VERSION)\n";

static const char kW1Ninja[] =
    "# build.ninja: the same project as tasks.txt.\n"
    "cc = cc\n"
    "cflags = -O2 -Wall -Wextra\n"
    "out = build\n"
    "include common.ninja\n"
    "\n"
    "rule cc\n"
    "  command = $cc $cflags -c $in -o $out\n"
    "  description = CC $out\n"
    "rule link\n"
    "  command = $cc -o $out $in\n"
    "rule run\n"
    "  command = $cmd\n"
    "\n"
    "build $out/main.o: cc src/main.c\n"
    "build $out/util.o: cc src/util.c\n"
    "build $out/$name: link $out/main.o $out/util.o\n"
    "build build: phony $out/$name\n"
    "build test: run $out/$name\n"
    "  cmd = ./$out/$name --self-test && sh tests/run.sh $out/$name\n"
    "build install: run $out/$name\n"
    "  cmd = mkdir -p $prefix/bin && cp $out/$name $prefix/bin/$name\n"
    "build clean: run\n"
    "  cmd = rm -rf $out\n"
    "build dist: run\n"
    "  cmd = tar czf $name-$version.tar.gz src tests tasks.txt\n"
    "# Checks that need no build.\n"
    "build lint: run\n"
    "  cmd = cppcheck --quiet src && shellcheck tests/run.sh\n"
    "build docs: run\n"
    "  cmd = mkdir -p $out/docs && cp README $out/docs/\n"
    "build hello: run\n"
    "  cmd = echo hello from $name\n"
    "build ci: phony lint test dist\n"
    "build all: phony build test\n"
    "default all\n";

static const char kW1CommonNinja[] =
    "# common.ninja: names every ninja file of the project shares.\n"
    "name = demo\n"
    "version = 1.0\n"
    "prefix = /usr/local\n"
    "\n"
    "build release: phony dist\n";

static void write_text(const char *dir, const char *name, const char *text) {
  FILE *f = open_out(dir, name);
  fputs(text, f);
  close_out(f);
}

static void write_w1(const char *dir) {
  write_text(dir, "tasks.txt", kW1Tasks);
  write_text(dir, "common.txt", kW1Common);
  write_text(dir, "Makefile", kW1Makefile);
  write_text(dir, "common.mk", kW1CommonMk);
  write_text(dir, "build.ninja", kW1Ninja);
  write_text(dir, "common.ninja", kW1CommonNinja);
}

/* ---- W2: per command --------------------------------------------------- */

enum { kW2Commands = 60 };

static void write_w2(const char *dir) {
  FILE *f = open_out(dir, "tasks.txt");
  fputs("task run\n", f);
  for (int i = 0; i < kW2Commands; i++) fputs("    cmd true\n", f);
  close_out(f);

  /* The ';' keeps make from running true directly: each line goes through
   * /bin/sh -c, as tovi's and ninja's do. */
  f = open_out(dir, "Makefile");
  fputs(".PHONY: run\nrun:\n", f);
  for (int i = 0; i < kW2Commands; i++) fputs("\ttrue;\n", f);
  close_out(f);

  /* Outputs that are never made: every run runs all 60 edges. */
  f = open_out(dir, "build.ninja");
  fputs("rule true\n  command = true\n", f);
  for (int i = 0; i < kW2Commands; i++) fprintf(f, "build t%d: true\n", i);
  fputs("build run: phony", f);
  for (int i = 0; i < kW2Commands; i++) fprintf(f, " t%d", i);
  fputs("\ndefault run\n", f);
  close_out(f);
}

/* ---- W3: a large file -------------------------------------------------- */

static uint64_t gSeed = 0x9E3779B97F4A7C15u;

static uint32_t next_random(void) {
  gSeed ^= gSeed << 13;
  gSeed ^= gSeed >> 7;
  gSeed ^= gSeed << 17;
  return (uint32_t)(gSeed >> 32);
}

/* No word holds '=', '$' or '#', so prose defines and expands nothing. */
static const char *const kWords[] = {
    "the",     "build",   "runs",    "each",    "step",   "once",
    "and",     "waits",   "for",     "its",     "command", "to",
    "finish",  "before",  "going",   "on",      "with",   "next",
    "line",    "a",       "file",    "may",     "include", "other",
    "files",   "whose",   "names",   "are",     "read",   "from",
    "left",    "right",   "output",  "goes",    "standard", "status",
    "of",      "zero",    "means",   "success", "every",  "other",
    "value",   "stops",   "run",     "at",      "once",   "quietly",
    "compiler", "linker", "archive", "release", "notes",  "version",
};
static const char *const kOpeners[] = {
    "The", "A", "Every", "Most", "Some", "Each", "Only", "No", "When", "Then",
};

static size_t prose(char *out, size_t want) {
  size_t n = 0;
  const char *w = kOpeners[next_random() % (sizeof kOpeners / sizeof *kOpeners)];
  n += (size_t)sprintf(out + n, "%s", w);
  while (n < want) {
    w = kWords[next_random() % (sizeof kWords / sizeof *kWords)];
    n += (size_t)sprintf(out + n, " %s", w);
  }
  out[n++] = '.';
  return n;
}

/* The three files of W3, written side by side from one stream of lines. */
struct w3_out {
  FILE *txt, *mk, *ninja; /* mk and ninja are NULL for big.txt alone */
  long long txt_bytes;     /* of the filler, written to big.txt */
};

/* A line as it stands in every file. */
static void same_line(struct w3_out *o, const char *text, size_t n) {
  fwrite(text, 1, n, o->txt);
  if (o->mk) fwrite(text, 1, n, o->mk);
  if (o->ninja) fwrite(text, 1, n, o->ninja);
}

/* A line that big.txt holds as it is and the others as a comment. */
static void prose_line(struct w3_out *o, const char *text, size_t n) {
  fwrite(text, 1, n, o->txt);
  if (o->mk) fputs("# ", o->mk), fwrite(text, 1, n, o->mk);
  if (o->ninja) fputs("# ", o->ninja), fwrite(text, 1, n, o->ninja);
}

/* One filler line: comments, prose and empty lines, and now and then a
 * line longer than tovi reads. */
static void filler_line(struct w3_out *o) {
  static char buf[4096];
  uint32_t r = next_random() % 100;
  size_t n;
  if (r < 15) {
    same_line(o, "\n", 1); /* empty */
    o->txt_bytes += 1;
  } else if (r < 45) {
    buf[0] = '#';
    buf[1] = ' ';
    n = 2 + prose(buf + 2, 20 + next_random() % 70);
    buf[n++] = '\n';
    same_line(o, buf, n);
    o->txt_bytes += n;
  } else if (r < 50) {
    /* An indented comment; make and ninja get it from the first column. */
    n = prose(buf, 20 + next_random() % 60);
    buf[n++] = '\n';
    fputs("    # ", o->txt);
    fwrite(buf, 1, n, o->txt);
    o->txt_bytes += 6 + n;
    if (o->mk) fputs("# ", o->mk), fwrite(buf, 1, n, o->mk);
    if (o->ninja) fputs("# ", o->ninja), fwrite(buf, 1, n, o->ninja);
  } else {
    n = prose(buf, r < 99 ? 20 + next_random() % 100 : 900 + next_random() % 2000);
    buf[n++] = '\n';
    prose_line(o, buf, n);
    o->txt_bytes += n;
  }
}

enum { kW3Tasks = 64, kW3Variables = 200 };

static void write_w3(struct w3_out *o, long size_mb) {
  const long long total = size_mb * 1024LL * 1024LL;
  int defined = 0;
  fputs("# big.txt: a large task file within tovi's capacities.\n", o->txt);
  if (o->mk) fputs("# big.mk: big.txt's content as a makefile.\n", o->mk);
  if (o->ninja) {
    fputs("# big.ninja: big.txt's content as a ninja file.\n"
          "rule run\n  command = $cmd\n", o->ninja);
  }
  same_line(o, "ROOT = /srv/build\n", 18);
  defined = 1;
  for (int block = 0; block < kW3Tasks; block++) {
    /* Definitions spread over the file, some built from earlier ones. */
    int until = (block + 1) * kW3Variables / kW3Tasks;
    for (; defined < until; defined++) {
      if (defined % 4 == 0) {
        fprintf(o->txt, "V%d = $(ROOT)/part%d\n", defined, defined);
        if (o->mk) fprintf(o->mk, "V%d = $(ROOT)/part%d\n", defined, defined);
        if (o->ninja) fprintf(o->ninja, "V%d = ${ROOT}/part%d\n", defined, defined);
      } else {
        char line[64];
        int n = snprintf(line, sizeof line, "V%d   =   value number %d  \n",
                         defined, defined);
        same_line(o, line, (size_t)n);
      }
    }
    int callee = block ? block - 1 : 0;
    fprintf(o->txt, "task t%d\n", block);
    fprintf(o->txt, "    print task %d of $(ROOT)\n", block);
    fprintf(o->txt, "    cmd echo $(V%d) # the newest definition\n", defined - 1);
    fputs("    # a comment line stays in the body as an empty line\n", o->txt);
    fputs("\n", o->txt);
    fprintf(o->txt, "\tcall t%d\n", callee);
    fputs("End of the task.\n", o->txt); /* not indented: ends the body */
    if (o->mk) {
      /* The first target is make's default goal: t0 calls only itself. */
      if (block) fprintf(o->mk, "t%d: t%d\n", block, callee);
      else fputs("t0:\n", o->mk);
      fprintf(o->mk, "\t@echo task %d of $(ROOT)\n", block);
      fprintf(o->mk, "\techo $(V%d) # the newest definition\n", defined - 1);
      fputs("# a comment line stays in the body as an empty line\n\n", o->mk);
      fputs("# End of the task.\n", o->mk);
    }
    if (o->ninja) {
      if (block) fprintf(o->ninja, "build t%d: run t%d\n", block, callee);
      else fputs("build t0: run\n", o->ninja);
      fprintf(o->ninja, "  cmd = echo task %d of ${ROOT} && echo ${V%d}\n",
              block, defined - 1);
      fputs("# a comment line stays in the body as an empty line\n\n", o->ninja);
      fputs("# End of the task.\n", o->ninja);
    }

    long long target = total * (block + 1) / kW3Tasks;
    if (block == kW3Tasks - 1) target -= 4096; /* room for the end */
    o->txt_bytes = ftell(o->txt);
    while (o->txt_bytes < target) filler_line(o);
  }
  same_line(o, "# end of the file\n", 18);
}

static void write_w3_files(const char *dir, long size_mb, int with_peers) {
  struct w3_out o = {open_out(dir, "big.txt"), NULL, NULL, 0};
  if (with_peers) {
    o.mk = open_out(dir, "big.mk");
    o.ninja = open_out(dir, "big.ninja");
  }
  write_w3(&o, size_mb);
  close_out(o.txt);
  if (o.mk) close_out(o.mk);
  if (o.ninja) close_out(o.ninja);
}

/* ---- L: the language server's buffers ------------------------------- */

/* A buffer of exactly `lines` lines laid out as W3's: 200 definitions and
 * 64 tasks spread over filler, but with no blanks after the values, so that
 * only the print lines put at the left margin warn. Those go into the
 * filler, where no task body is open, spread evenly over the file. */
static void write_lsp_file(const char *dir, const char *name, long lines,
                           long warnings) {
  FILE *f = open_out(dir, name);
  long n = 0; /* lines written */
  if (warnings >= lines) {
    for (; n < lines; n++) fprintf(f, "print line %ld\n", n + 1);
    close_out(f);
    return;
  }
  struct w3_out o = {f, NULL, NULL, 0};
  long warned = 0;
  int defined = 1;
  fprintf(f, "# %s: a buffer for the language server.\n", name);
  fputs("ROOT = /srv/build\n", f);
  n = 2;
  for (int block = 0; block < kW3Tasks; block++) {
    int until = (block + 1) * kW3Variables / kW3Tasks;
    for (; defined < until; defined++, n++) {
      if (defined % 4 == 0) {
        fprintf(f, "V%d = $(ROOT)/part%d\n", defined, defined);
      } else {
        fprintf(f, "V%d = value number %d\n", defined, defined);
      }
    }
    fprintf(f, "task t%d\n", block);
    fprintf(f, "    print task %d of $(ROOT)\n", block);
    fprintf(f, "    cmd echo $(V%d) # the newest definition\n", defined - 1);
    fputs("    # a comment line stays in the body as an empty line\n", f);
    fputs("\n", f);
    fprintf(f, "\tcall t%d\n", block ? block - 1 : 0);
    fputs("End of the task.\n", f);
    n += 7;
    /* The last line is the end comment. */
    long target = lines * (block + 1) / kW3Tasks - (block == kW3Tasks - 1);
    for (; n < target; n++) {
      /* Warning k goes at line (2k + 1) * lines / (2 * warnings), or at
       * the first filler line after it. */
      if (warned < warnings && n >= (2 * warned + 1) * lines / (2 * warnings)) {
        fprintf(f, "print line %ld\n", n + 1);
        warned++;
      } else {
        filler_line(&o);
      }
    }
  }
  fputs("# end of the file\n", f);
  n++;
  close_out(f);
  if (n != lines || warned != warnings) {
    fprintf(stderr, "gen: %s came out at %ld lines and %ld warnings\n", name,
            n, warned);
    exit(1);
  }
}

static void write_lsp(const char *dir) {
  make_dir(dir);
  write_lsp_file(dir, "clean20k.tovi", 20000, 0);
  write_lsp_file(dir, "warn20k.tovi", 20000, 20000);
  write_lsp_file(dir, "mixed200k.tovi", 200000, 1000);
  write_lsp_file(dir, "clean1m.tovi", 1000000, 0);
}

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "--lsp") == 0) {
    write_lsp(argv[2]);
    return 0;
  }
  if (argc == 4 && strcmp(argv[1], "--w3-only") == 0) {
    make_dir(argv[2]);
    write_w3_files(argv[2], atol(argv[3]), 0);
    return 0;
  }
  if (argc < 2) {
    fprintf(stderr,
            "usage: %s DIR [SIZE_MB] | --w3-only DIR SIZE_MB | --lsp DIR\n",
            argv[0]);
    return 2;
  }
  const char *dir = argv[1];
  long size_mb = argc > 2 ? atol(argv[2]) : 100;
  char path[4096];
  make_dir(dir);
  snprintf(path, sizeof path, "%s/w1", dir);
  make_dir(path);
  write_w1(path);
  snprintf(path, sizeof path, "%s/w2", dir);
  make_dir(path);
  write_w2(path);
  snprintf(path, sizeof path, "%s/w3", dir);
  make_dir(path);
  write_w3_files(path, size_mb, 1);
  return 0;
}
