// failures.cpp: read and malloc as the unit tests link them, in front of
// the C library's (-Wl,--wrap=read,--wrap=malloc), so that a test can make
// one of them fail.
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

#include "tables.h"

int gReadsBeforeFailure = -1;
int gMallocsBeforeFailure = -1;

extern "C" {
ssize_t __real_read(int file, void* to, size_t size);
void* __real_malloc(size_t size);

ssize_t __wrap_read(int file, void* to, size_t size) {
  if (gReadsBeforeFailure == 0) {
    errno = EIO;
    return -1;
  }
  if (gReadsBeforeFailure > 0) gReadsBeforeFailure--;
  return __real_read(file, to, size);
}

void* __wrap_malloc(size_t size) {
  if (gMallocsBeforeFailure == 0) return nullptr;
  if (gMallocsBeforeFailure > 0) gMallocsBeforeFailure--;
  return __real_malloc(size);
}
}
