#include "tree/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "convert/paths.h"

namespace {

struct closedir_ {
  void operator()(DIR* listing) const { closedir(listing); }
};
using listing = std::unique_ptr<DIR, closedir_>;

// A folder still to search.
struct pending {
  std::string path;
  std::size_t depth = 0;
};

// Takes an open folder and an entry's name and type as the listing gives
// them; gives what the entry is.
entrykind classify(int folder, const char* name, unsigned char type) {
  if (type == DT_UNKNOWN) {
    struct stat info {};
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return entrykind::other;
    type = S_ISDIR(info.st_mode)   ? DT_DIR
           : S_ISREG(info.st_mode) ? DT_REG
           : S_ISLNK(info.st_mode) ? DT_LNK
                                   : DT_UNKNOWN;
  }
  if (type == DT_DIR) return entrykind::folder;
  if (type == DT_REG) return entrykind::file;
  if (type != DT_LNK) return entrykind::other;
  struct stat target {};
  if (fstatat(folder, name, &target, 0) != 0) return entrykind::other;
  return S_ISREG(target.st_mode) ? entrykind::filelink : entrykind::other;
}

}  // namespace

void walktrees(const std::vector<std::string>& starts,
               const std::function<walkstep(const walkentry&)>& visit) {
  std::vector<pending> stack;
  // The path of the entry being visited, its room kept from one to the next.
  std::string entrypath;
  for (std::size_t index = 0; index < starts.size(); ++index) {
    const std::string& start = starts[index];
    walkentry top;
    top.path = start;
    top.start = index;
    struct stat info {};
    if (stat(start.c_str(), &info) != 0) {
      top.kind = entrykind::unfound;
      top.error = errno;
      if (visit(top) == walkstep::stop) return;
      continue;
    }
    if (!S_ISDIR(info.st_mode)) {
      top.kind = S_ISREG(info.st_mode)    ? entrykind::startfile
                 : S_ISFIFO(info.st_mode) ? entrykind::startfifo
                                          : entrykind::other;
      if (visit(top) == walkstep::stop) return;
      continue;
    }
    // Where, in the path of an entry found below, its path below start begins.
    const std::size_t below = joinpath(start, "").size();
    stack.push_back({start, 0});
    while (!stack.empty()) {
      const pending folder = std::move(stack.back());
      stack.pop_back();
      walkentry opened;
      opened.path = folder.path;
      opened.below = folder.depth == 0 ? "" : opened.path.substr(below);
      opened.depth = folder.depth;
      opened.start = index;
      // Below the start PATH a folder replaced by a link is not followed.
      const int fd = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC |
                                                   (folder.depth == 0 ? 0 : O_NOFOLLOW));
      if (fd < 0) {
        opened.kind = entrykind::error;
        opened.error = errno;
        if (visit(opened) == walkstep::stop) return;
        continue;
      }
      listing entries(fdopendir(fd));
      if (!entries) {
        opened.kind = entrykind::error;
        opened.error = errno;
        close(fd);
        if (visit(opened) == walkstep::stop) return;
        continue;
      }
      opened.kind = entrykind::folder;
      struct stat self {};
      if (fstat(fd, &self) == 0) opened.id = folderid{self.st_dev, self.st_ino};
      const walkstep step = visit(opened);
      if (step == walkstep::stop) return;
      if (step == walkstep::skip) continue;
      const std::string prefix = joinpath(folder.path, "");
      while (true) {
        errno = 0;
        const dirent* entry = readdir(entries.get());
        if (entry == nullptr) {
          if (errno != 0) {
            opened.kind = entrykind::error;
            opened.id.reset();
            opened.error = errno;
            if (visit(opened) == walkstep::stop) return;
          }
          break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const entrykind kind = classify(fd, entry->d_name, entry->d_type);
        if (kind == entrykind::folder) {
          stack.push_back({std::string(prefix).append(name), folder.depth + 1});
          continue;
        }
        entrypath.assign(prefix).append(name);
        walkentry found;
        found.kind = kind;
        found.path = entrypath;
        found.below = found.path.substr(below);
        found.depth = folder.depth + 1;
        found.start = index;
        if (visit(found) == walkstep::stop) return;
      }
    }
  }
}
