#include "driver/outputfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

int writeoutput(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return errno;
  struct stat info {};
  const bool regular = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  // Unbuffered, so the bytes go out in a single write and a run that is
  // killed leaves the file empty or whole.
  std::setvbuf(file, nullptr, _IONBF, 0);
  errno = 0;
  int failure = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    failure = errno != 0 ? errno : EIO;
  errno = 0;
  if (std::fclose(file) != 0 && failure == 0) failure = errno != 0 ? errno : EIO;
  if (failure != 0 && regular) std::remove(path.c_str());
  return failure;
}
