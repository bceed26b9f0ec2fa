#include "driver/outputfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

int writeoutput(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return errno;
  // Unbuffered, so the bytes go out in a single write and a run that is
  // killed leaves the file empty or whole.
  std::setvbuf(file, nullptr, _IONBF, 0);
  errno = 0;
  int failure = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    failure = errno != 0 ? errno : EIO;
  struct stat info {};
  bool regular = failure != 0 && fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  errno = 0;
  if (std::fclose(file) != 0 && failure == 0) {
    failure = errno != 0 ? errno : EIO;
    // The file is closed now; only a path that names a regular file is removed.
    regular = stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }
  if (failure != 0 && regular) std::remove(path.c_str());
  return failure;
}
