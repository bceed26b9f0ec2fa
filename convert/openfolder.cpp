/*
 * Opens a folder once and takes its identity from the open descriptor, not from the path, so that
 * both belong to the same folder.
 */
#include "convert/openfolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>

openedfolder openfolderat(int at, const char* name, bool followlink) {
  descriptor fd(
      openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followlink ? 0 : O_NOFOLLOW)));
  if (!fd) return {nullptr, errno};
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return {nullptr, errno};
  try {
    auto folder = std::make_shared<openfolder>();
    folder->fd = std::move(fd);
    folder->device = info.st_dev;
    folder->inode = info.st_ino;
    return {std::move(folder), 0};
  } catch (const std::bad_alloc&) {
    // bad_alloc carries no errno, so one is given here.
    return {nullptr, ENOMEM};
  }
}
