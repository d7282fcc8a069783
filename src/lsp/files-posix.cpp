// files-posix.cpp: the server's reads of task files on POSIX systems.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "files.h"

namespace {

// Reads a regular file whole within a size limit, tests whether a path is a folder, and lists a
// folder's entries. Reading opens first and then checks type and size on the descriptor, so the
// file checked is the file read even if the path is replaced meanwhile. System call failures come
// back as false, with a reason only from the read.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

}  // namespace

bool read_regular_file(const std::string& path, uint64_t max, std::string* text,
                       std::string* reason) {
  // Opened without waiting: a FIFO with no writer, or a terminal, would
  // otherwise hold the server here. It is then only looked at.
  const int fd =
      open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  struct stat info;
  bool read_well = false;
  if (fstat(fd, &info) != 0) {
    *reason = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    *reason = std::string("it is ") + kind_of(info.st_mode) +
              ", not a regular file: an editor reads only regular files";
  } else if (static_cast<uint64_t>(info.st_size) > max) {
    *reason = "it is larger than " + std::to_string(max >> 20) + " MB";
  } else {
    text->clear();
    // The size is only a hint for the room to reserve: the loop reads until end of file, as the
    // file may grow or shrink meanwhile.
    text->reserve(static_cast<size_t>(info.st_size));
    char buffer[64 * 1024];
    read_well = true;
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        *reason = std::strerror(errno);
        read_well = false;
        break;
      }
      if (got == 0) break;
      text->append(buffer, static_cast<size_t>(got));
      // Stops at most one buffer past max; text then still holds what was read, so it counts only
      // when the result is true.
      if (text->size() > max) {  // it grew while it was read
        *reason = "it is larger than " + std::to_string(max >> 20) + " MB";
        read_well = false;
        break;
      }
    }
  }
  close(fd);
  return read_well;
}

bool is_folder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool list_folder(const std::string& path, std::vector<FolderEntry>* entries) {
  if (path.empty()) return false;
  DIR* folder = opendir(path.c_str());
  if (!folder) return false;
  // Cleared only once the folder is open: on failure the caller's entries stay as they were.
  entries->clear();
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info, link_info;
    const std::string full = path + (path.back() == '/' ? "" : "/") + name;
    const bool link =
        lstat(full.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode);
    // stat follows links where lstat does not: a link to a folder sets both flags, a dangling link
    // only the link flag.
    const bool folder_too =
        stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    entries->push_back({name, folder_too, link});
  }
  closedir(folder);
  return true;
}
