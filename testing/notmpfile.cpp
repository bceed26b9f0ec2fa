// Loaded with LD_PRELOAD into a run of sgfnum by the tests: opening with
// O_TMPFILE fails with EOPNOTSUPP, as it does on file systems without unnamed
// files (NFS, FUSE), so that the run takes its named-temporary-file way.
// When SGFNUM_TMPFILE_REFUSED names a file, every refusal creates it, so that
// a test can tell that the other way really ran.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

namespace {

using openatcall = int (*)(int, const char*, int, ...);

openatcall realopenat(const char* name) {
  return reinterpret_cast<openatcall>(dlsym(RTLD_NEXT, name));
}

// Takes the flags of an open; gives whether it is refused, noting the refusal.
bool refused(int flags) {
  if ((flags & O_TMPFILE) != O_TMPFILE) return false;
  if (const char* note = std::getenv("SGFNUM_TMPFILE_REFUSED")) {
    const int fd = realopenat("openat")(AT_FDCWD, note, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
  errno = EOPNOTSUPP;
  return true;
}

// Takes the flags and the variable arguments of an open; gives its mode.
mode_t modeof(int flags, std::va_list& rest) {
  if ((flags & O_CREAT) == 0 && (flags & O_TMPFILE) != O_TMPFILE) return 0;
  return static_cast<mode_t>(va_arg(rest, unsigned));
}

// Takes the real function's name, the arguments of an open and the rest of
// its arguments; refuses an unnamed file as the file systems without them
// do, and opens anything else for real.
int forward(const char* real, int folder, const char* path, int flags, std::va_list& rest) {
  const mode_t mode = modeof(flags, rest);
  if (refused(flags)) return -1;
  return realopenat(real)(folder, path, flags, mode);
}

}  // namespace

extern "C" int openat(int folder, const char* path, int flags, ...) {
  std::va_list rest;
  va_start(rest, flags);
  const int fd = forward("openat", folder, path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int openat64(int folder, const char* path, int flags, ...) {
  std::va_list rest;
  va_start(rest, flags);
  const int fd = forward("openat64", folder, path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int open(const char* path, int flags, ...) {
  std::va_list rest;
  va_start(rest, flags);
  const int fd = forward("openat", AT_FDCWD, path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  std::va_list rest;
  va_start(rest, flags);
  const int fd = forward("openat64", AT_FDCWD, path, flags, rest);
  va_end(rest);
  return fd;
}
