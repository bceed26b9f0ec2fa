#include "tree/heldstart.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "convert/descriptor.h"

std::optional<std::string> findheldstart(const std::string& into,
                                         const std::vector<std::string>& starts) {
  struct stat dir {};
  if (stat(into.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return std::nullopt;
  for (const std::string& start : starts) {
    // Each folder is looked at through its own descriptor, whatever its path
    // spells (links, "..", a bind mount): only device and inode count.
    descriptor folder(open(start.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat here {};
    if (!folder || fstat(folder.get(), &here) != 0) continue;
    for (;;) {
      if (here.st_dev == dir.st_dev && here.st_ino == dir.st_ino) return start;
      descriptor parent(openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      struct stat above {};
      if (!parent || fstat(parent.get(), &above) != 0) break;
      // The root is its own parent.
      if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) break;
      folder = std::move(parent);
      here = above;
    }
  }
  return std::nullopt;
}
