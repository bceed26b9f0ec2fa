// The I/O floor of a conversion: for each file named, read it whole and write
// a small file beside it (NAME.floor). Nothing is parsed; the converter's
// whole-process time is measured against this program's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  const char small[] = "4\r\n3\r\n5\r\n6\r\n7\r\n0\r\n8068\r\n6880\r\n0";
  for (int k = 1; k < argc; ++k) {
    const int in = open(argv[k], O_RDONLY);
    if (in < 0) continue;
    struct stat info {};
    if (fstat(in, &info) != 0) {
      close(in);
      continue;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    auto buffer = std::make_unique_for_overwrite<char[]>(size + 1);
    std::size_t got = 0;
    for (ssize_t n; (n = read(in, buffer.get() + got, size + 1 - got)) > 0;)
      got += static_cast<std::size_t>(n);
    close(in);
    const std::string out = std::string(argv[k]) + ".floor";
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) continue;
    if (write(fd, small, sizeof small - 1) < 0) std::perror(out.c_str());
    if (close(fd) != 0) std::perror(out.c_str());
    std::printf("floor %s\n", argv[k]);
  }
  return 0;
}
