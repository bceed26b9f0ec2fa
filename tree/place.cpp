#include "tree/place.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "convert/getnewname.h"
#include "convert/issgf.h"
#include "convert/paths.h"

namespace {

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

// Takes the shard to keep and a record's path below its start folder (or
// its file name); gives whether the record is in that shard.
bool inshard(const shardselection& shard, std::string_view relativepath) {
  return shard.count == 1 || shardof(relativepath, shard.count) == shard.index;
}

// Takes the placer and a folder opened; gives whether to search it, making
// the folder that mirrors it under --into.
walkstep placefolder(placer& p, const walkentry& folder) {
  if (p.into.empty()) return walkstep::next;
  outputfolder mirror;
  if (folder.depth == 0) {
    mirror.path = mirrorfolder(p.into, folder.path);
    mirror.error = p.top->error;
    // A start folder whose contents go straight into DIR has DIR for mirror.
    if (mirror.path == p.into) {
      p.mirrors.assign(1, p.top);
      return walkstep::next;
    }
  } else {
    if (p.intoid && folder.id && folder.id->device == p.intoid->device &&
        folder.id->inode == p.intoid->inode)
      return walkstep::skip;
    const outputfolder& parent = *p.mirrors[folder.depth - 1];
    mirror.path = joinpath(parent.path, splitpath(folder.below).name);
    // Below a folder that could not be made nothing is tried again: its
    // outputs fail for the same reason.
    mirror.error = parent.error;
  }
  if (mirror.error == 0) mirror.error = makemirror(mirror.path);
  p.mirrors.resize(folder.depth);
  p.mirrors.push_back(std::make_shared<const outputfolder>(std::move(mirror)));
  return walkstep::next;
}

}  // namespace

bool isrecordname(std::string_view name) {
  if (issgf(name)) return true;
  // NAME.sgfs is NAME.sgf followed by an s.
  return !name.empty() && (name.back() == 's' || name.back() == 'S') &&
         issgf(name.substr(0, name.size() - 1));
}

placer startplacing(const std::string& into, const shardselection& shard) {
  placer p;
  p.into = into;
  p.shard = shard;
  if (into.empty()) return p;
  outputfolder top{into, makefolders(into)};
  struct stat info {};
  if (top.error == 0 && stat(into.c_str(), &info) == 0)
    p.intoid = folderid{info.st_dev, info.st_ino};
  p.top = std::make_shared<const outputfolder>(std::move(top));
  return p;
}

placement placeentry(placer& p, const walkentry& entry) {
  placement placed;
  switch (entry.kind) {
    case entrykind::folder: placed.step = placefolder(p, entry); break;
    case entrykind::startfile:
      if (inshard(p.shard, filename(entry.path)))
        placed.record = recordjob{std::string(entry.path), p.top};
      break;
    case entrykind::startfifo:
      if (!isrecordname(filename(entry.path)))
        placed.notrecord = true;
      else if (inshard(p.shard, filename(entry.path)))
        placed.record = recordjob{std::string(entry.path), p.top, true};
      break;
    case entrykind::file:
    case entrykind::filelink:
      if (isrecordname(splitpath(entry.below).name) && inshard(p.shard, entry.below))
        placed.record = recordjob{std::string(entry.path),
                                  p.into.empty() ? nullptr : p.mirrors[entry.depth - 1]};
      break;
    case entrykind::other: placed.notrecord = entry.depth == 0; break;
    case entrykind::error:
    case entrykind::unfound: break;
  }
  return placed;
}

std::string getoutputpath(const recordjob& job) {
  return getnewname(job.into ? joinpath(job.into->path, filename(job.record)) : job.record);
}

int getoutputerror(const recordjob& job) { return job.into ? job.into->error : 0; }
