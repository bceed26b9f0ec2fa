#include "tree/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "convert/getnewname.h"
#include "convert/issgf.h"
#include "convert/paths.h"

namespace {

struct closedir_ {
  void operator()(DIR* listing) const { closedir(listing); }
};
using listing = std::unique_ptr<DIR, closedir_>;

// A folder still to search.
struct pending {
  std::string path;
  std::string mirror;   // its folder under --into, or ""
  int mirrorerror = 0;  // why that folder could not be made, or 0
  bool mirrormade = false;
  bool start = false;
};

struct identity {
  dev_t device = 0;
  ino_t inode = 0;
};

// Takes a path; makes it and every folder above it that is missing, as
// mkdir -p does (links to folders on the way are the user's and are
// followed). Gives 0 or the errno.
int makefolders(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const std::string prefix = path.substr(0, at);
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// Takes a mirrored folder's path; makes it, or accepts a folder already
// there, but not a link or any other file. Gives 0 or the errno.
int makemirror(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return 0;
  if (errno != EEXIST) return errno;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// Takes an open folder and an entry's name and type as the listing gives
// them; gives whether the entry is a record, a folder to search, or neither.
enum class kind { record, folder, other };
kind classify(int folder, const char* name, unsigned char type) {
  if (type == DT_UNKNOWN) {
    struct stat info {};
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return kind::other;
    type = S_ISDIR(info.st_mode)   ? DT_DIR
           : S_ISREG(info.st_mode) ? DT_REG
           : S_ISLNK(info.st_mode) ? DT_LNK
                                   : DT_UNKNOWN;
  }
  if (type == DT_DIR) return kind::folder;
  if (!issgf(name)) return kind::other;
  if (type == DT_REG) return kind::record;
  if (type != DT_LNK) return kind::other;
  struct stat target {};
  if (fstatat(folder, name, &target, 0) != 0) return kind::other;
  return S_ISREG(target.st_mode) ? kind::record : kind::other;
}

// Takes the shard to keep and a record's path below its start folder (or
// its file name); gives whether the record is in that shard.
bool inshard(const shardselection& shard, std::string_view relativepath) {
  return shard.count == 1 || shardof(relativepath, shard.count) == shard.index;
}

}  // namespace

void walktrees(const std::vector<std::string>& starts, const std::string& into,
               const shardselection& shard, const std::function<bool(recordjob&&)>& found,
               const std::function<void(const std::string& path, int error)>& unsearched) {
  int intoerror = 0;
  std::optional<identity> intoid;
  if (!into.empty()) {
    intoerror = makefolders(into);
    struct stat info {};
    if (intoerror == 0 && stat(into.c_str(), &info) == 0) intoid = {info.st_dev, info.st_ino};
  }
  std::vector<pending> stack;
  for (const std::string& start : starts) {
    struct stat info {};
    if (stat(start.c_str(), &info) != 0) {
      unsearched(start, errno);
      continue;
    }
    if (S_ISREG(info.st_mode)) {
      if (!inshard(shard, filename(start))) continue;
      recordjob job{start, getnewname(into.empty() ? start : joinpath(into, filename(start))),
                    intoerror};
      if (!found(std::move(job))) return;
      continue;
    }
    if (!S_ISDIR(info.st_mode)) continue;
    const std::string mirror = into.empty() ? "" : mirrorfolder(into, start);
    // Where, in the path of a record found below, its path below start begins.
    const std::size_t below = joinpath(start, "").size();
    stack.push_back({start, mirror, intoerror, into.empty() || mirror == into, true});
    while (!stack.empty()) {
      pending folder = std::move(stack.back());
      stack.pop_back();
      // Below the start PATH a folder replaced by a link is not followed.
      const int fd = open(folder.path.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder.start ? 0 : O_NOFOLLOW));
      if (fd < 0) {
        unsearched(folder.path, errno);
        continue;
      }
      listing entries(fdopendir(fd));
      if (!entries) {
        const int failure = errno;
        close(fd);
        unsearched(folder.path, failure);
        continue;
      }
      if (intoid && !folder.start) {
        struct stat self {};
        if (fstat(fd, &self) == 0 && self.st_dev == intoid->device && self.st_ino == intoid->inode)
          continue;
      }
      if (!folder.mirrormade && folder.mirrorerror == 0)
        folder.mirrorerror = makemirror(folder.mirror);
      while (true) {
        errno = 0;
        const dirent* entry = readdir(entries.get());
        if (entry == nullptr) {
          if (errno != 0) unsearched(folder.path, errno);
          break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        switch (classify(fd, entry->d_name, entry->d_type)) {
          case kind::other: break;
          case kind::folder:
            stack.push_back({joinpath(folder.path, name),
                             into.empty() ? "" : joinpath(folder.mirror, name), folder.mirrorerror,
                             into.empty(), false});
            break;
          case kind::record: {
            std::string record = joinpath(folder.path, name);
            if (!inshard(shard, std::string_view(record).substr(below))) break;
            std::string output = getnewname(into.empty() ? record : joinpath(folder.mirror, name));
            if (!found({std::move(record), std::move(output), folder.mirrorerror})) return;
            break;
          }
        }
      }
    }
  }
}
