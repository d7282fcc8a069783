// replace.h: a file's new text, written beside it and renamed over it, so
// that the file is at every moment either its old text or its new one; and
// standard input and output as bytes, for a formatter in a pipe.
// What differs per system lives in replace-posix.cpp and replace-win32.cpp;
// like the platform files, they report what happened and print nothing.
#pragma once

#include <cstddef>

struct Replacement;

// Why path (through any symbolic links) is no regular file, which can be
// read twice, or nullptr when it is one or cannot be looked at (its read
// then says why).
const char* irregular_file(const char* path);

// Starts the new text of the file at path: follows symbolic links to the
// file itself, which must be a regular file that may be written, and creates
// an empty file beside it with its permissions. nullptr with *reason when it
// cannot: the file is then as it was.
Replacement* start_replacement(const char* path, const char** reason);
// The new file, to read the new text back from.
const char* replacement_path(const Replacement* replacement);
bool write_replacement(Replacement* replacement, const char* bytes,
                       size_t length, const char** reason);
// Puts the new file in the old one's place and frees the replacement: false
// with *reason when it could not, and the old file is then as it was.
bool finish_replacement(Replacement* replacement, const char** reason);
// Removes the new file and frees the replacement; nullptr is none.
void abandon_replacement(Replacement* replacement);

// Makes standard input and output pass bytes as they are: Windows' runtime
// would turn CR LF into LF on the way in and LF into CR LF on the way out.
void binary_standard_streams();
