#include "tree/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "convert/paths.h"

namespace {

// A folder still to search.
struct pending {
  std::string path;
  std::size_t depth = 0;
  folderref parent;  // the folder it was found in, open; null for a start folder
  std::size_t name;  // where its name begins in path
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

// Takes a folder to search, the folders still to search, where a found
// entry's path below its start begins, the start's index, the room of the
// entries' paths and the visitor; opens the folder, visits it and, unless
// told to skip it, each entry in it, the folders among them pushed to be
// searched. Gives false once the visitor says to stop.
bool walkfolder(const pending& folder, std::vector<pending>& stack, std::size_t below,
                std::size_t index, std::string& entrypath,
                const std::function<walkstep(const walkentry&)>& visit) {
  walkentry opened;
  opened.path = folder.path;
  opened.below = folder.depth == 0 ? "" : opened.path.substr(below);
  opened.depth = folder.depth;
  opened.start = index;
  // A start PATH is the user's and may be a link; below it a folder is
  // opened in its parent, a link there not followed.
  openedfolder open = folder.parent ? openfolderat(folder.parent->fd.get(),
                                                   folder.path.c_str() + folder.name, false)
                                    : openfolderat(AT_FDCWD, folder.path.c_str(), true);
  if (!open.folder) {
    opened.kind = entrykind::error;
    opened.error = open.error;
    return visit(opened) != walkstep::stop;
  }
  const folderref self = std::move(open.folder);
  opened.kind = entrykind::folder;
  opened.id = folderid{self->device, self->inode};
  opened.folder = self;
  const walkstep step = visit(opened);
  if (step != walkstep::next) return step != walkstep::stop;
  const int fd = self->fd.get();
  const folderlisting listing = listfolder(fd);
  const std::string prefix = joinpath(folder.path, "");
  // In the order of the names, and the folders below walked in that order
  // too (the stack takes them last first): the records of a folder of
  // folders of records go in the order of their paths, which a pack's rows
  // are sorted in.
  const std::size_t folders = stack.size();
  for (const folderlisting::named& named : listing.byname) {
    const listedentry& entry = listing.entries[named.index];
    const entrykind kind = classify(fd, entry.name.c_str(), entry.type);
    if (kind == entrykind::folder) {
      stack.push_back(
          {std::string(prefix).append(entry.name), folder.depth + 1, self, prefix.size()});
      continue;
    }
    entrypath.assign(prefix).append(entry.name);
    walkentry found;
    found.kind = kind;
    found.path = entrypath;
    found.below = found.path.substr(below);
    found.depth = folder.depth + 1;
    found.start = index;
    found.folder = self;
    found.name = entry.name;
    found.listing = &listing;
    if (visit(found) == walkstep::stop) return false;
  }
  std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(folders), stack.end());
  if (listing.error == 0) return true;
  opened.kind = entrykind::error;
  opened.id.reset();
  opened.error = listing.error;
  opened.folder = nullptr;
  return visit(opened) != walkstep::stop;
}

// Takes a start PATH, its index, the room of the entries' paths and the
// visitor; visits it when it is not a folder, else walks its tree depth
// first. Gives false once the visitor says to stop.
bool walkstart(const std::string& start, std::size_t index, std::string& entrypath,
               const std::function<walkstep(const walkentry&)>& visit) {
  walkentry top;
  top.path = start;
  top.start = index;
  struct stat info {};
  if (stat(start.c_str(), &info) != 0) {
    top.kind = entrykind::unfound;
    top.error = errno;
    return visit(top) != walkstep::stop;
  }
  if (!S_ISDIR(info.st_mode)) {
    top.kind = S_ISREG(info.st_mode)    ? entrykind::startfile
               : S_ISFIFO(info.st_mode) ? entrykind::startfifo
                                        : entrykind::other;
    return visit(top) != walkstep::stop;
  }
  // Where, in the path of an entry found below, its path below start begins.
  const std::size_t below = joinpath(start, "").size();
  std::vector<pending> stack;
  stack.push_back({start, 0, nullptr, 0});
  while (!stack.empty()) {
    const pending folder = std::move(stack.back());
    stack.pop_back();
    if (!walkfolder(folder, stack, below, index, entrypath, visit)) return false;
  }
  return true;
}

}  // namespace

void walktrees(const std::vector<std::string>& starts,
               const std::function<walkstep(const walkentry&)>& visit) {
  // The path of the entry being visited, its room kept from one to the next.
  std::string entrypath;
  for (std::size_t index = 0; index < starts.size(); ++index)
    if (!walkstart(starts[index], index, entrypath, visit)) return;
}
