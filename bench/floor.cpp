// The I/O floor of a conversion: for each file named, read it whole and write
// a small file beside it (NAME.floor). Nothing is parsed; the converter's
// whole-process time is measured against this program's.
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
    const std::string out = std::string(argv[k]) + ".floor";
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) continue;
    if (write(fd, small, sizeof small - 1) < 0) std::perror(out.c_str());
    if (close(fd) != 0) std::perror(out.c_str());
    std::printf("floor %s\n", argv[k]);
  }
  return 0;
}
