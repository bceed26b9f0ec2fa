// The I/O floor of converting one large record: read the file whole into one
// buffer sized by fstat, then write a file of a given size beside it
// (NAME.floor), its bytes taken from that buffer. Nothing is parsed.
//   largefloor FILE BYTES
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "readwhole.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: largefloor FILE BYTES\n", stderr);
    return 2;
  }
  const auto want = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
  const int in = open(argv[1], O_RDONLY);
  const wholefile record = in < 0 ? wholefile{} : readwhole(in, false);
  if (!record.bytes) {
    std::perror(argv[1]);
    return 1;
  }
  close(in);
  const char* const buffer = record.bytes.get();
  const std::size_t got = record.size;
  const std::string out = std::string(argv[1]) + ".floor";
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    std::perror(out.c_str());
    return 1;
  }
  // A larger output than the record writes the record's bytes again.
  for (std::size_t done = 0; done < want && got > 0;) {
    const ssize_t n = write(fd, buffer, std::min(want - done, got));
    if (n <= 0) {
      std::perror(out.c_str());
      return 1;
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) {
    std::perror(out.c_str());
    return 1;
  }
  return 0;
}
