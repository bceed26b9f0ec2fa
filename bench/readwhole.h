// How the floor programs read a file whole.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <memory>

struct wholefile {
  std::unique_ptr<char[]> bytes;  // null when the file's size could not be read
  std::size_t size = 0;           // the bytes read
};

// Takes an open file's descriptor and whether a read that brings the file's
// size ends the reading (as the converter reads) or only a read of nothing
// does; reads the file into a buffer of its fstat size and one byte more.
inline wholefile readwhole(int fd, bool endatsize) {
  wholefile file;
  struct stat info {};
  if (fstat(fd, &info) != 0) return file;
  const auto size = static_cast<std::size_t>(info.st_size);
  file.bytes = std::make_unique_for_overwrite<char[]>(size + 1);
  for (ssize_t n; file.size <= size &&
                  (n = read(fd, file.bytes.get() + file.size, size + 1 - file.size)) > 0;) {
    file.size += static_cast<std::size_t>(n);
    if (endatsize && file.size == size) break;
  }
  return file;
}
