// The I/O floor of a conversion whose outputs are atomic: for each file
// named, read it whole and write a small file beside it (NAME.floor) the
// cheapest complete-or-absent way there is: an unnamed file opened with mode
// 0666, one write, and a link to its name by its descriptor. No stat, no
// fchmod, no look at what stood there (an existing NAME.floor is an error).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "readwhole.h"

int main(int argc, char** argv) {
  const char small[] = "4\r\n3\r\n5\r\n6\r\n7\r\n0\r\n8068\r\n6880\r\n0";
  for (int k = 1; k < argc; ++k) {
    const int in = open(argv[k], O_RDONLY);
    if (in < 0) continue;
    const wholefile record = readwhole(in, false);
    close(in);
    if (!record.bytes) continue;
    const std::string path = argv[k];
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string out = path + ".floor";
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0666);
    if (fd < 0) {
      std::perror(folder.c_str());
      continue;
    }
    if (write(fd, small, sizeof small - 1) < 0) std::perror(out.c_str());
    if (linkat(fd, "", AT_FDCWD, out.c_str(), AT_EMPTY_PATH) != 0) std::perror(out.c_str());
    if (close(fd) != 0) std::perror(out.c_str());
    std::printf("floor %s\n", argv[k]);
  }
  return 0;
}
