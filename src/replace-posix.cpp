// replace-posix.cpp: a file replaced by rename(2), on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "replace.h"

struct Replacement {
  char* target;  // the file itself, every link followed
  char* path;    // the new file beside it
  int file;
};

static const char kNotRegular[] = "not a regular file";

const char* irregular_file(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0 || S_ISREG(info.st_mode)) return nullptr;
  return kNotRegular;
}

void binary_standard_streams() {}

Replacement* start_replacement(const char* path, const char** reason) {
  // The link stays a link: its target is what is replaced.
  char* target = realpath(path, nullptr);
  if (!target) {
    *reason = strerror(errno);
    return nullptr;
  }
  struct stat info;
  int error = 0;
  if (stat(target, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    *reason = kNotRegular;
    free(target);
    return nullptr;
  } else {
    // A read-only file in a writable folder could be renamed over all the
    // same: the file's own permission decides.
    int probe = open(target, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) error = errno;
    if (probe >= 0) close(probe);
  }
  if (error) {
    *reason = strerror(error);
    free(target);
    return nullptr;
  }

  // Beside it, so that the rename stays within one file system.
  static const char kSuffix[] = ".tovi-fmt-XXXXXX";
  size_t length = strlen(target);
  char* temp = static_cast<char*>(malloc(length + sizeof kSuffix));
  Replacement* replacement =
      static_cast<Replacement*>(malloc(sizeof(Replacement)));
  if (!temp || !replacement) {
    *reason = strerror(ENOMEM);
    free(temp);
    free(replacement);
    free(target);
    return nullptr;
  }
  memcpy(temp, target, length);
  memcpy(temp + length, kSuffix, sizeof kSuffix);
  int file = mkstemp(temp);
  if (file < 0 || fchmod(file, info.st_mode & 07777) != 0) {
    *reason = strerror(errno);
    if (file >= 0) {
      close(file);
      unlink(temp);
    }
    free(temp);
    free(replacement);
    free(target);
    return nullptr;
  }
  // The owner can only be kept by root, the group by a member of it; a
  // file that changes hands is still better than no formatting.
  if (fchown(file, info.st_uid, info.st_gid) != 0) {
    static_cast<void>(!fchown(file, static_cast<uid_t>(-1), info.st_gid));
  }
  *replacement = {target, temp, file};
  return replacement;
}

const char* replacement_path(const Replacement* replacement) {
  return replacement->path;
}

bool write_replacement(Replacement* replacement, const char* bytes,
                       size_t length, const char** reason) {
  while (length > 0) {
    ssize_t wrote = write(replacement->file, bytes, length);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      *reason = strerror(errno);
      return false;
    }
    bytes += wrote;
    length -= static_cast<size_t>(wrote);
  }
  return true;
}

static void free_replacement(Replacement* replacement) {
  free(replacement->target);
  free(replacement->path);
  free(replacement);
}

bool finish_replacement(Replacement* replacement, const char** reason) {
  // close reports what the file system could not store (NFS, a full disk).
  int closed = close(replacement->file);
  replacement->file = -1;
  if (closed != 0 || rename(replacement->path, replacement->target) != 0) {
    *reason = strerror(errno);
    unlink(replacement->path);
    free_replacement(replacement);
    return false;
  }
  free_replacement(replacement);
  return true;
}

void abandon_replacement(Replacement* replacement) {
  if (!replacement) return;
  if (replacement->file >= 0) close(replacement->file);
  unlink(replacement->path);
  free_replacement(replacement);
}
