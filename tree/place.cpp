#include "tree/place.h"

#include <sys/stat.h>

#include <cerrno>

#include "convert/getnewname.h"
#include "convert/issgf.h"
#include "convert/paths.h"
#include "tree/archive.h"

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

// Takes a mirrored folder's path and where its identity goes (none when
// null); makes it, or accepts a folder already there, but not a link or any
// other file. Gives 0 or the errno.
int makemirror(const std::string& path, std::optional<folderid>* id = nullptr) {
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  if (id != nullptr) *id = folderid{info.st_dev, info.st_ino};
  return 0;
}

// Takes a file's name and whether it is a start PATH; gives what it holds, or
// nothing when it is none of the three (a start PATH is a record whatever its
// name).
std::optional<jobkind> kindof(std::string_view name, bool start) {
  if (issgf(name)) return jobkind::record;
  if (!getarchivefolder(name).empty()) return jobkind::archive;
  if (!getcompressedrecord(name).empty()) return jobkind::compressed;
  if (start) return jobkind::record;
  return std::nullopt;
}

// Takes a folder and a name in it; gives the folder made for it there (the
// error of the folder it is in, when that one could not be made).
std::shared_ptr<const outputfolder> makebelow(const outputfolder& parent, std::string_view name) {
  outputfolder made{joinpath(parent.path, name), parent.error, std::nullopt};
  if (made.error == 0) made.error = makemirror(made.path, &made.id);
  return std::make_shared<const outputfolder>(std::move(made));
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

placer startplacing(const std::string& into, const shardselection& shard) {
  placer p;
  p.into = into;
  p.shard = shard;
  if (into.empty()) return p;
  outputfolder top{into, makefolders(into), std::nullopt};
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
        placed.record =
            recordjob{std::string(entry.path), p.top, *kindof(filename(entry.path), true)};
      break;
    case entrykind::startfifo:
      if (!issgf(filename(entry.path)))
        placed.notrecord = true;
      else if (inshard(p.shard, filename(entry.path)))
        placed.record = recordjob{std::string(entry.path), p.top, jobkind::record, true};
      break;
    case entrykind::file:
    case entrykind::filelink:
      if (const auto kind = kindof(splitpath(entry.below).name, false);
          kind && inshard(p.shard, entry.below))
        placed.record = recordjob{std::string(entry.path),
                                  p.into.empty() ? nullptr : p.mirrors[entry.depth - 1], *kind};
      break;
    case entrykind::other: placed.notrecord = entry.depth == 0; break;
    case entrykind::error:
    case entrykind::unfound: break;
  }
  return placed;
}

std::string getoutputpath(const recordjob& job) {
  const std::string_view record =
      job.kind == jobkind::compressed ? getcompressedrecord(job.record) : job.record;
  return getnewname(job.into ? joinpath(job.into->path, filename(record)) : record);
}

int getoutputerror(const recordjob& job) { return job.into ? job.into->error : 0; }

archivefolders startarchive(const recordjob& job) {
  const std::string_view folder = getarchivefolder(job.record);
  outputfolder root;
  if (job.into) {
    root.path = joinpath(job.into->path, filename(folder));
    root.error = job.into->error;
  } else {
    root.path = folder;
  }
  archivefolders folders;
  folders.top = std::move(root);
  return folders;
}

memberplace placemember(archivefolders& folders, std::string_view archivepath,
                        std::string_view stored, const std::optional<std::string>& safe) {
  memberplace placed;
  placed.name.assign(archivepath).append("/").append(safe ? std::string_view(*safe) : stored);
  if (!safe) return placed;
  const pathparts parts = splitpath(*safe);
  if (!folders.root) {
    outputfolder& top = folders.top;
    if (top.error == 0) top.error = makemirror(top.path, &top.id);
    folders.root = std::make_shared<const outputfolder>(top);
  }
  std::shared_ptr<const outputfolder> at = folders.root;
  if (!parts.prefix.empty()) {
    if (const auto found = folders.below.find(parts.folder); found != folders.below.end()) {
      at = found->second;
    } else {
      // Each folder above the member, from the top, made once.
      for (std::size_t slash = parts.folder.find('/');; slash = parts.folder.find('/', slash + 1)) {
        const std::string_view above = parts.folder.substr(0, slash);
        if (const auto made = folders.below.find(above); made != folders.below.end()) {
          at = made->second;
        } else {
          at = makebelow(*at, splitpath(above).name);
          folders.below.emplace(std::string(above), at);
        }
        if (slash == std::string_view::npos) break;
      }
    }
  }
  placed.output = getnewname(joinpath(at->path, parts.name));
  placed.error = at->error;
  placed.folder = std::move(at);
  return placed;
}
