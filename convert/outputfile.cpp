#include "convert/outputfile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

#include "convert/descriptor.h"
#include "convert/fdwrite.h"
#include "convert/paths.h"

namespace {

// Fresh temporary names tried before giving up.
constexpr int attempts = 100;

// Takes the folder, the output's name, the bytes and the mode; writes them
// into a new named temporary file beside the output and renames it over the
// output, or with naming::link links it to the name (EEXIST when taken).
// Gives 0 or the errno, with the temporary file removed.
int writenamed(int folder, const std::string& name, std::string_view bytes, mode_t mode,
               naming how) {
  temporaryfile made = createtemporary(folder, name, mode);
  if (made.error != 0) return made.error;
  int failure = writeall(made.file.get(), bytes);
  if (const int closed = made.file.close(); failure == 0) failure = closed;
  if (failure == 0) {
    if (how == naming::link) {
      // A hard link never replaces a name; the temporary name then goes.
      if (linkat(folder, made.path.c_str(), folder, name.c_str(), 0) != 0) failure = errno;
    } else if (renameat(folder, made.path.c_str(), folder, name.c_str()) == 0) {
      return 0;
    } else {
      failure = errno;
    }
  }
  unlinkat(folder, made.path.c_str(), 0);
  return failure;
}

}  // namespace

std::string temporaryname(std::string_view path) {
  const pathparts parts = splitpath(path);
  const std::string_view name = parts.name;
  constexpr std::string_view digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t suffix = 6;
  std::array<unsigned char, suffix> random{};
  if (getrandom(random.data(), random.size(), GRND_NONBLOCK) != static_cast<ssize_t>(suffix)) {
    // Without the kernel's randomness the clock and the process tell names apart.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    auto mixed = static_cast<unsigned long long>(now.tv_nsec) * 2654435761u ^
                 static_cast<unsigned long long>(getpid()) << 20;
    for (auto& r : random) {
      r = static_cast<unsigned char>(mixed);
      mixed = mixed >> 8 | mixed << 56;
    }
  }
  const std::size_t kept = std::min(name.size(), std::size_t{NAME_MAX} - 2 - suffix);
  std::string temporary;
  temporary.reserve(parts.prefix.size() + kept + 2 + suffix);
  temporary += parts.prefix;
  temporary += '.';
  temporary += name.substr(0, kept);
  temporary += '.';
  for (const unsigned char r : random) temporary += digits[r % digits.size()];
  return temporary;
}

temporaryfile createtemporary(int folder, std::string_view path, mode_t mode) {
  temporaryfile made;
  for (int k = 0; !made.file; ++k) {
    if (k == attempts) return {descriptor(), "", EEXIST};
    made.path = temporaryname(path);
    made.file = descriptor(openat(folder, made.path.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!made.file && errno != EEXIST) return {descriptor(), "", errno};
  }
  return made;
}

temporaryfile createtemporary(const std::string& path, mode_t mode) {
  return createtemporary(AT_FDCWD, path, mode);
}

mode_t outputmode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

int writeoutput(int folder, std::string_view outputname, std::string_view bytes, mode_t mode,
                naming how) {
  const std::string name(outputname);
  // The kernel gives the unnamed file the umask or the folder's default ACL
  // from this mode, as it gives a named file; nothing is changed afterwards.
  descriptor file(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (!file) {
    // File systems without unnamed files (NFS, FUSE) and kernels that do not
    // know the flag say so with one of these.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
      return writenamed(folder, name, bytes, mode, how);
    return errno;
  }
  if (const int failure = writeall(file.get(), bytes); failure != 0) return failure;

  // The unnamed file gets a name with linkat: from its descriptor where the
  // kernel lets anyone do that (AT_EMPTY_PATH, since 6.10; before, only with
  // a capability, else ENOENT), else through its /proc link, which linkat
  // follows without a capability. ENOENT there means no /proc (or no folder
  // any more): the named way then says which.
  constexpr std::string_view links = "/proc/self/fd/";
  std::array<char, 32> self{};
  std::copy(links.begin(), links.end(), self.begin());
  *std::to_chars(self.data() + links.size(), self.data() + self.size() - 1, file.get()).ptr = '\0';
  const auto link = [&](const char* to) {
    if (linkat(file.get(), "", folder, to, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT) return errno;
    if (linkat(AT_FDCWD, self.data(), folder, to, AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno;
  };
  if (how != naming::replace) {
    const int linked = link(name.c_str());
    if (linked == ENOENT) return writenamed(folder, name, bytes, mode, how);
    if (linked == 0) {
      if (const int failure = file.close(); failure != 0) {
        unlinkat(folder, name.c_str(), 0);
        return failure;
      }
      return 0;
    }
    if (linked != EEXIST || how == naming::link) return linked;
    // The name was taken meanwhile: it is replaced like any taken name.
  }
  // linkat never replaces a name: link to a fresh temporary name, then rename
  // that over the output in one step.
  std::string temporary;
  for (int k = 0;; ++k) {
    if (k == attempts) return EEXIST;
    temporary = temporaryname(name);
    const int linked = link(temporary.c_str());
    if (linked == 0) break;
    if (linked == ENOENT) return writenamed(folder, name, bytes, mode, how);
    if (linked != EEXIST) return linked;
  }
  int failure = file.close();
  if (failure == 0 && renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
    failure = errno;
  if (failure != 0) unlinkat(folder, temporary.c_str(), 0);
  return failure;
}

bool readsexactly(int fd, std::string_view bytes) {
  // One byte more than expected tells a longer file from an equal one: a
  // small output is compared after one read. Larger ones go in chunks, their
  // size already confirmed by the caller's fstat.
  std::array<char, std::size_t{64} << 10> chunk;
  const bool whole = bytes.size() < chunk.size();
  while (!bytes.empty()) {
    const std::size_t want = whole ? bytes.size() + 1 : std::min(chunk.size(), bytes.size());
    const ssize_t got = read(fd, chunk.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    const auto n = static_cast<std::size_t>(got);
    if (n > bytes.size() || std::memcmp(chunk.data(), bytes.data(), n) != 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

bool holdsexactly(int folder, const char* name, std::string_view bytes) {
  constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // O_NOATIME keeps a rerun from writing access times; only the file's owner
  // (or a capability) may ask for it.
  descriptor file(openat(folder, name, flags | O_NOATIME));
  if (!file && errno == EPERM) file = descriptor(openat(folder, name, flags));
  if (!file) return false;
  // The name may have changed since it was looked at: still a regular file?
  struct stat info {};
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) != bytes.size())
    return false;
  return readsexactly(file.get(), bytes);
}

spillfile makespill(const std::string& beside) {
  spillfile spill;
  for (;;) {
    const std::string name = temporaryname(beside);
    descriptor file(open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
      if (errno == EEXIST || errno == EINTR) continue;
      spill.error = errno;
      return spill;
    }
    if (unlink(name.c_str()) != 0) {
      spill.error = errno;
      return spill;
    }
    spill.file = std::move(file);
    return spill;
  }
}
