// files.h: the files the server reads on the loader's behalf, with the
// system's own calls (files-posix.cpp, files-win32.cpp). Paths are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads the regular file at path whole into *text. Anything else (a FIFO, a
// terminal, a device, a folder), a file larger than max bytes or one that
// cannot be read is refused, with *reason saying why as a message says it;
// nothing that is no regular file is ever read, so no read waits.
bool read_regular_file(const std::string& path, uint64_t max, std::string* text,
                       std::string* reason);

// Whether path names a folder.
bool is_folder(const std::string& path);

struct FolderEntry {
  std::string name;
  bool folder;  // a folder, or a link to one
  bool link;    // a symbolic link (or another reparse point)
};
// The entries of the folder at path, "." and ".." left out, in no order;
// false when it cannot be read.
bool list_folder(const std::string& path, std::vector<FolderEntry>* entries);
