#include "tree/finalfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>
#include <utility>

#include "convert/outputfile.h"
#include "convert/paths.h"
#include "tree/decimal.h"
#include "tree/place.h"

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

// Takes a file's path; gives the descriptor that it names by itself, or -1
// when it names none.
int nameddescriptor(std::string_view path) {
  if (path == "-" || path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!path.starts_with(folder)) continue;
    const auto number = readdecimal(path.substr(folder.size()));
    if (number && *number <= INT_MAX) return static_cast<int>(*number);
  }
  return -1;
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
  if (!temporary.empty()) unlink(temporary.c_str());
}

bool isreadbyrun(const std::string& file, const std::vector<std::string>& starts,
                 const std::string& into) {
  // "-" is standard output, not a file of that name.
  const std::string path = file == "-" ? "/dev/stdout" : file;
  std::vector<recordid> read;
  std::vector<recordid> folders;
  for (const std::string& start : starts) {
    if (const auto id = identify(start, false)) read.push_back(*id);
    struct stat info {};
    if (stat(start.c_str(), &info) != 0) continue;
    read.push_back({info.st_dev, info.st_ino});
    if (S_ISDIR(info.st_mode)) folders.push_back({info.st_dev, info.st_ino});
  }
  const auto among = [](const std::optional<recordid>& id, const std::vector<recordid>& ids) {
    return id && std::find(ids.begin(), ids.end(), *id) != ids.end();
  };
  if (among(identify(path, false), read) || among(identify(path, true), read)) return true;
  if (!isrecordname(filename(path))) return false;
  // Up from the file's folder, through "..": the first start folder met
  // means that the walk reaches it, unless DIR comes first.
  const std::optional<recordid> intoid = into.empty() ? std::nullopt : identify(into, true);
  descriptor folder(
      open(std::string(splitpath(path).folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::optional<recordid> id = folder ? identify(folder.get()) : std::nullopt;
  while (id) {
    if (intoid && *id == *intoid) return false;
    if (among(id, folders)) return true;
    descriptor parent(openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::optional<recordid> parentid = parent ? identify(parent.get()) : std::nullopt;
    // The root is its own parent.
    if (!parentid || *parentid == *id) return false;
    folder = std::move(parent);
    id = parentid;
  }
  return false;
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
  temporaryfile made = createtemporary(path, mode);
  if (made.error != 0) return made.error;
  out.file = std::move(made.file);
  out.temporary = std::move(made.path);
  return 0;
}

std::optional<recordid> getreplaced(const finalfile& out) {
  if (out.temporary.empty()) return std::nullopt;
  struct stat info {};
  if (lstat(out.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return recordid{info.st_dev, info.st_ino};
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
