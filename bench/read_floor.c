/* read_floor: the least a loader can do with a file: read it whole into one
 * zero-filled allocation with one read, and split it into lines in place.
 * Prints the number of lines. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 2) {
    fputs("usage: read_floor FILE\n", stderr);
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    perror(argv[1]);
    return 1;
  }
  size_t size = (size_t)info.st_size;
  char *text = calloc(size + 1, 1);
  if (!text) {
    perror("calloc");
    return 1;
  }
  ssize_t got = read(fd, text, size);
  close(fd);
  if (got < 0) {
    perror("read");
    return 1;
  }

  size_t lines = 0;
  char *end = text + got;
  for (char *line = text; line < end; lines++) {
    char *brk = memchr(line, '\n', (size_t)(end - line));
    if (!brk) break;
    *brk = '\0';
    line = brk + 1;
  }
  printf("%zu\n", lines);
  free(text);
  return 0;
}
