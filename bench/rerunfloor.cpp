// The I/O floor of a rerun: for each record named (NAME.sgf), the calls that
// a rerun in argument mode must make to find its output unchanged, and
// nothing else. The record is read whole (open, fstat, one read of its size
// and a byte more, close); its output (NAME.csv) is looked at without
// following a link (lstat), then read whole the same way. Nothing is parsed
// or compared: the converter's reruns are measured against this program's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Takes an open file's descriptor; reads it whole, as the converter does:
// its size and one byte more in one read, then more only if that read was
// full. Gives the bytes read, or -1.
long readwhole(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return -1;
  const auto size = static_cast<std::size_t>(info.st_size);
  auto buffer = std::make_unique_for_overwrite<char[]>(size + 1);
  std::size_t got = 0;
  for (ssize_t n; got <= size && (n = read(fd, buffer.get() + got, size + 1 - got)) > 0;) {
    got += static_cast<std::size_t>(n);
    if (got == size) break;
  }
  return static_cast<long>(got);
}

}  // namespace

int main(int argc, char** argv) {
  for (int k = 1; k < argc; ++k) {
    const int in = open(argv[k], O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) continue;
    const long record = readwhole(in);
    close(in);
    std::string out = argv[k];
    if (out.size() > 4) out.replace(out.size() - 4, 4, ".csv");
    struct stat there {};
    if (lstat(out.c_str(), &there) != 0 || !S_ISREG(there.st_mode)) continue;
    const int fd =
        open(out.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_NOATIME | O_CLOEXEC);
    if (fd < 0) continue;
    const long output = readwhole(fd);
    close(fd);
    std::printf("read %s %ld %ld\n", argv[k], record, output);
  }
  return 0;
}
