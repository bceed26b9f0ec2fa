#include "tree/finalfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "convert/outputfile.h"

finalfile::~finalfile() {
  file = descriptor();
  if (!temporary.empty()) unlink(temporary.c_str());
}

int openfinal(finalfile& out, const std::string& path, mode_t mode) {
  out.path = path;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) return EISDIR;
    out.file = descriptor(open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    return out.file ? 0 : errno;
  }
  temporaryfile made = createtemporary(path, mode);
  if (made.error != 0) return made.error;
  out.file = std::move(made.file);
  out.temporary = std::move(made.path);
  return 0;
}

int finishfinal(finalfile& out, int error) {
  if (const int closed = out.file.close(); closed != 0 && error == 0) error = closed;
  if (error != 0 || out.temporary.empty()) return error;
  // rename replaces whatever stands at the name, a link included, never
  // writing through it.
  if (rename(out.temporary.c_str(), out.path.c_str()) != 0) return errno;
  out.temporary.clear();
  return 0;
}
