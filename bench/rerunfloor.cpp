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
#include <string>

#include "readwhole.h"

int main(int argc, char** argv) {
  for (int k = 1; k < argc; ++k) {
    const int in = open(argv[k], O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) continue;
    const std::size_t record = readwhole(in, true).size;
    close(in);
    std::string out = argv[k];
    if (out.size() > 4) out.replace(out.size() - 4, 4, ".csv");
    struct stat there {};
    if (lstat(out.c_str(), &there) != 0 || !S_ISREG(there.st_mode)) continue;
    const int fd =
        open(out.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_NOATIME | O_CLOEXEC);
    if (fd < 0) continue;
    const std::size_t output = readwhole(fd, true).size;
    close(fd);
    std::printf("read %s %zu %zu\n", argv[k], record, output);
  }
  return 0;
}
