#include "tree/finalfile.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "convert/getnewname.h"
#include "convert/outputfile.h"
#include "convert/paths.h"
#include "convert/recordnames.h"
#include "tree/decimal.h"

namespace {

// Takes a path and whether to follow a link there; gives the identity of the
// file it names, or nothing.
std::optional<recordid> identify(const std::string& path, bool follow) {
  struct stat info {};
  if ((follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0) return std::nullopt;
  return recordid{info.st_dev, info.st_ino};
}

// Takes an open file; gives its identity, or nothing.
std::optional<recordid> identify(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return std::nullopt;
  return recordid{info.st_dev, info.st_ino};
}

// Takes a path; gives the descriptor that its text alone names, or -1.
int spelleddescriptor(std::string_view path) {
  if (path == "-" || path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!path.starts_with(folder)) continue;
    const auto number = readdecimal(path.substr(folder.size()));
    if (number && *number <= INT_MAX) return static_cast<int>(*number);
  }
  return -1;
}

// Takes a file's path; gives the descriptor that it names by itself, or -1
// when it names none: told by the folder it lies in as the system resolves
// it (//dev/stdout, /dev/../dev/stdout), by device and inode, and by its name
// there; by its text alone where that folder cannot be looked at.
int nameddescriptor(const std::string& path) {
  if (path == "-") return 1;
  const pathparts parts = splitpath(path);
  // Held open while the others are looked at, so that the kernel's folders
  // of descriptors, made on demand, keep their inode numbers meanwhile.
  const descriptor folder(
      open(std::string(parts.folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::optional<recordid> here = folder ? identify(folder.get()) : std::nullopt;
  if (!here) return spelleddescriptor(path);
  if (identify("/dev", true) == here) {
    if (parts.name == "stdout") return 1;
    if (parts.name == "stderr") return 2;
  }
  for (const char* descriptors : {"/dev/fd", "/proc/self/fd"}) {
    if (identify(descriptors, true) != here) continue;
    const auto number = readdecimal(parts.name);
    if (number && *number <= INT_MAX) return static_cast<int>(*number);
  }
  return -1;
}

// Takes a device; gives the type of the file system mounted from it as
// /proc/self/mountinfo names it, or "" when it cannot be told.
std::string getmounttype(dev_t device) {
  const descriptor file(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!file) return "";
  std::string text;
  char block[16384];
  for (;;) {
    const ssize_t got = read(file.get(), block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return "";
    if (got == 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  // Each line: ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [FIELDS...] - TYPE SOURCE OPTIONS.
  std::string wanted = " ";
  wanted.append(std::to_string(major(device))).append(":");
  wanted.append(std::to_string(minor(device))).append(" ");
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = std::string_view(text).substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.compare(second, wanted.size(), wanted) != 0)
      continue;
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) return "";
    const std::string_view rest = line.substr(dash + 3);
    return std::string(rest.substr(0, rest.find(' ')));
  }
  return "";
}

// Takes a holder, the path of a FIFO or a character device (or of a link to
// one) and what says whether the run was stopped; opens it for writing into
// the holder, waiting for a FIFO's reader (every 20 ms, until stopped).
// Gives 0, -1 when what it opened is no longer a FIFO or a device (changed
// meanwhile; nothing was written), or the errno.
int openthrough(finalfile& out, const std::string& path, bool fifo,
                const std::function<bool()>& stopped) {
  while (true) {
    // Without O_NONBLOCK the open would wait for a reader beyond any stop.
    descriptor file(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) {
      if (errno == EINTR) continue;
      if (errno != ENXIO || !fifo) return errno;
      if (stopped && stopped()) return EINTR;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    struct stat info {};
    if (fstat(file.get(), &info) != 0) return errno;
    if (!S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode)) return -1;
    // Writes wait for room, as any writer's do.
    const int flags = fcntl(file.get(), F_GETFL);
    if (flags < 0 || fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    out.file = std::move(file);
    return 0;
  }
}

}  // namespace

finalfile::~finalfile() {
  file = descriptor();
  if (!temporary.empty()) unlinkat(folder.get(), temporary.c_str(), 0);
}

bool isdevicefolder(int folder) {
  struct statfs system {};
  struct stat here {};
  if (fstatfs(folder, &system) != 0 || fstat(folder, &here) != 0) return false;
  const auto type = static_cast<unsigned long>(system.f_type);
  if (type == PROC_SUPER_MAGIC || type == SYSFS_MAGIC || type == DEVPTS_SUPER_MAGIC) return true;
  // Whatever is mounted at /dev (devtmpfs, or a tmpfs in a container), its
  // links and nodes are every process's; a /dev that is a plain folder of
  // the root's file system says nothing of the folders beside it.
  struct stat dev {};
  struct stat root {};
  if (stat("/dev", &dev) == 0 && stat("/", &root) == 0 && dev.st_dev != root.st_dev &&
      dev.st_dev == here.st_dev)
    return true;
  // devtmpfs says tmpfs (or ramfs) to statfs: only the mount table tells.
  if (type != TMPFS_MAGIC && type != RAMFS_MAGIC) return false;
  return getmounttype(here.st_dev) == "devtmpfs";
}

std::string describefinal(int failure) {
  if (failure == indevicefolder)
    return "in a folder of devices (devtmpfs, procfs or sysfs): only a device or a FIFO is "
           "written there";
  return std::strerror(failure);
}

finalclash findclash(const std::string& file, const std::vector<std::string>& starts,
                     const std::string& into) {
  // "-" is standard output, not a file of that name.
  const std::string path = file == "-" ? "/dev/stdout" : file;
  const std::string name = filename(path);
  if (isrecordname(name) || !getarchivefolder(name).empty() || !getcompressedrecord(name).empty())
    return finalclash::read;
  const bool csv = iscsvname(name);
  const descriptor folder = csv ? descriptor(open(std::string(splitpath(path).folder).c_str(),
                                                  O_PATH | O_DIRECTORY | O_CLOEXEC))
                                : descriptor();
  const std::optional<recordid> folderid = folder ? identify(folder.get()) : std::nullopt;
  const std::optional<recordid> self = identify(path, false), target = identify(path, true);
  std::vector<recordid> folders;
  for (const std::string& start : starts) {
    // "-" as FILE is standard output; as PATH, a file of that name.
    if (start == path) return finalclash::read;
    const std::optional<recordid> link = identify(start, false);
    struct stat info {};
    if (stat(start.c_str(), &info) != 0) continue;
    const recordid id{info.st_dev, info.st_ino};
    for (const auto& named : {link, std::optional<recordid>(id)})
      if (named && (named == self || named == target)) return finalclash::read;
    if (S_ISDIR(info.st_mode)) {
      folders.push_back(id);
      continue;
    }
    // Under --into every output lies in DIR, looked at below.
    if (!folderid || !into.empty()) continue;
    if (const std::string_view made = getarchivefolder(start); !made.empty()) {
      if (const auto madeid = identify(std::string(made), true)) folders.push_back(*madeid);
      continue;
    }
    const std::string_view compressed = getcompressedrecord(start);
    const std::string output = getnewname(compressed.empty() ? start : compressed);
    if (filename(output) == name &&
        identify(std::string(splitpath(output).folder), true) == folderid)
      return finalclash::output;
  }
  if (!folderid) return finalclash::none;
  if (!into.empty())
    if (const auto intoid = identify(into, true)) folders.push_back(*intoid);
  // Up from the file's folder, through "..": a folder the run writes
  // outputs in, or one above it.
  descriptor at(fcntl(folder.get(), F_DUPFD_CLOEXEC, 3));
  std::optional<recordid> id = folderid;
  while (at && id) {
    if (std::find(folders.begin(), folders.end(), *id) != folders.end()) return finalclash::output;
    descriptor parent(openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::optional<recordid> parentid = parent ? identify(parent.get()) : std::nullopt;
    // The root is its own parent.
    if (!parentid || *parentid == *id) break;
    at = std::move(parent);
    id = parentid;
  }
  return finalclash::none;
}

bool issamefile(const std::string& first, const std::string& second) {
  // "-" is standard output, not a file of that name.
  const std::string a = first == "-" ? "/dev/stdout" : first;
  const std::string b = second == "-" ? "/dev/stdout" : second;
  if (a == b) return true;
  const auto x = identify(a, true), y = identify(b, true);
  if (x && y && *x == *y) return true;
  const pathparts p = splitpath(a), q = splitpath(b);
  if (p.name != q.name) return false;
  const auto pf = identify(std::string(p.folder), true), qf = identify(std::string(q.folder), true);
  return pf && qf && *pf == *qf;
}

int openfinal(finalfile& out, const std::string& path, mode_t mode,
              const std::function<bool()>& stopped) {
  out.path = path;
  if (const int named = nameddescriptor(path); named >= 0) {
    out.file = descriptor(fcntl(named, F_DUPFD_CLOEXEC, 3));
    return out.file ? 0 : errno;
  }
  struct stat here {};
  if (lstat(path.c_str(), &here) == 0) {
    struct stat target = here;
    // A dangling link is replaced like any other.
    if (S_ISLNK(here.st_mode) && stat(path.c_str(), &target) != 0) target = here;
    if (S_ISDIR(target.st_mode)) return EISDIR;
    if (S_ISBLK(here.st_mode) || S_ISSOCK(here.st_mode)) return ENOTSUP;
    if (S_ISFIFO(target.st_mode) || S_ISCHR(target.st_mode)) {
      const int failure = openthrough(out, path, S_ISFIFO(target.st_mode), stopped);
      if (failure >= 0) return failure;
    }
  }
  const pathparts parts = splitpath(path);
  if (parts.name.empty()) return EISDIR;
  // The temporary file is made, checked and renamed in the folder looked at.
  descriptor folder(open(std::string(parts.folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return errno;
  if (isdevicefolder(folder.get())) return indevicefolder;
  temporaryfile made = createtemporary(folder.get(), parts.name, mode);
  if (made.error != 0) return made.error;
  out.file = std::move(made.file);
  out.folder = std::move(folder);
  out.temporary = std::move(made.path);
  return 0;
}

std::optional<recordid> getreplaced(const finalfile& out) {
  if (out.temporary.empty()) return std::nullopt;
  struct stat info {};
  const std::string name(splitpath(out.path).name);
  if (fstatat(out.folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode))
    return std::nullopt;
  return recordid{info.st_dev, info.st_ino};
}

int finishfinal(finalfile& out, int error) {
  if (const int closed = out.file.close(); closed != 0 && error == 0) error = closed;
  if (error != 0 || out.temporary.empty()) return error;
  // rename replaces whatever stands at the name, a link included, never
  // writing through it.
  const std::string name(splitpath(out.path).name);
  if (renameat(out.folder.get(), out.temporary.c_str(), out.folder.get(), name.c_str()) != 0)
    return errno;
  out.temporary.clear();
  out.folder = descriptor();
  return 0;
}

std::string getspillbeside(const std::string& path, bool through) {
  if (!through) return path;
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? std::string(tmpdir) + "/sgfnum-tree"
                                              : std::string("/tmp/sgfnum-tree");
}
