#include "tree/place.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "convert/getnewname.h"
#include "convert/paths.h"
#include "convert/recordnames.h"

namespace {

// Takes the mirror's parent, open, and the mirror's name in it; makes it, or
// accepts a folder already there but not a link or any other file, and opens
// it without following a link. Fills in the folder and whether it is new, or
// the errno.
void makemirror(outputfolder& mirror, const openfolder& parent, const char* name) {
  mirror.fresh = mkdirat(parent.fd.get(), name, 0777) == 0;
  if (!mirror.fresh && errno != EEXIST) {
    mirror.error = errno;
    return;
  }
  // A link standing there fails to open (ELOOP or ENOTDIR), as does a file.
  openedfolder opened = openfolderat(parent.fd.get(), name, false);
  mirror.error = opened.error == ELOOP ? ENOTDIR : opened.error;
  mirror.folder = std::move(opened.folder);
}

// Takes a file's name and whether it is a start PATH; gives what it holds, or
// nothing when it is none of the three (a start PATH is a record whatever its
// name).
std::optional<jobkind> kindof(std::string_view name, bool start) {
  if (isrecordname(name)) return jobkind::record;
  if (!getarchivefolder(name).empty()) return jobkind::archive;
  if (!getcompressedrecord(name).empty()) return jobkind::compressed;
  if (start) return jobkind::record;
  return std::nullopt;
}

// Takes an archive's folders, the folder on a member's way that a folder
// below the archive's is in, and that folder's path below the archive's;
// gives it made or opened in its parent, as the first time it was met, and
// keeps what was learnt: a folder that could not be made stays so (as does
// one in such a folder, with its parent's error), and one this run made is
// fresh again only while it is still that folder, told by its identity
// (fresh decides only whether outputs are written before their names are
// looked at, not what becomes of them).
std::shared_ptr<const outputfolder> openbelow(archivefolders& folders, const outputfolder& parent,
                                              std::string_view below) {
  const std::string name(splitpath(below).name);
  outputfolder opened;
  opened.path = joinpath(parent.path, name);
  opened.error = parent.error;
  const auto known = folders.met.find(below);
  if (opened.error == 0 && known != folders.met.end()) opened.error = known->second.error;
  if (opened.error != 0) return std::make_shared<const outputfolder>(std::move(opened));
  makemirror(opened, *parent.folder, name.c_str());
  std::optional<folderid> id;
  if (opened.error == 0) id = folderid{opened.folder->device, opened.folder->inode};
  if (known == folders.met.end()) {
    if (opened.error != 0 || opened.fresh) folders.met.emplace(below, metfolder{opened.error, id});
  } else if (opened.error != 0 || opened.fresh) {
    known->second = {opened.error, id};
  } else {
    const std::optional<folderid>& made = known->second.made;
    opened.fresh = made && made->device == id->device && made->inode == id->inode;
    if (!opened.fresh) folders.met.erase(known);
  }
  return std::make_shared<const outputfolder>(std::move(opened));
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
  const outputfolder* parent = nullptr;
  std::string name;
  if (folder.depth == 0) {
    // DIR itself as a start folder is refused before the run; should it
    // become one meanwhile, it is not searched as it fills.
    if (p.intoid && folder.id && folder.id->device == p.intoid->device &&
        folder.id->inode == p.intoid->inode)
      return walkstep::skip;
    mirror.path = mirrorfolder(p.into, folder.path);
    // A start folder whose contents go straight into DIR has DIR for mirror.
    if (mirror.path == p.into) {
      p.mirrors.assign(1, p.top);
      return walkstep::next;
    }
    parent = p.top.get();
    name = lastcomponent(folder.path);
  } else {
    if (p.intoid && folder.id && folder.id->device == p.intoid->device &&
        folder.id->inode == p.intoid->inode)
      return walkstep::skip;
    parent = p.mirrors[folder.depth - 1].get();
    name = splitpath(folder.below).name;
    mirror.path = joinpath(parent->path, name);
  }
  // Below a folder that could not be made nothing is tried again: its
  // outputs fail for the same reason.
  mirror.error = parent->error;
  if (mirror.error == 0) makemirror(mirror, *parent->folder, name.c_str());
  p.mirrors.resize(folder.depth);
  p.mirrors.push_back(std::make_shared<const outputfolder>(std::move(mirror)));
  return walkstep::next;
}

// Takes a record found in a folder, its output beside it; gives what the
// folder's listing showed at the output's name.
listed besideoutput(const walkentry& entry) {
  const std::string output = getnewname(entry.name);
  if (const listedentry* there = findlisted(*entry.listing, output))
    return there->type == DT_REG ? listed::regular : listed::other;
  // A listing cut short says nothing of the names it did not reach.
  return entry.listing->error == 0 ? listed::absent : listed::other;
}

}  // namespace

int makefolders(const std::string& path, std::vector<std::string>& made) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    std::string prefix = path.substr(0, at);
    if (mkdir(prefix.c_str(), 0777) == 0)
      made.push_back(std::move(prefix));
    else if (errno != EEXIST)
      return errno;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

placer startplacing(const std::string& into, const shardselection& shard) {
  placer p;
  p.into = into;
  p.shard = shard;
  if (into.empty()) return p;
  outputfolder top;
  top.path = into;
  std::vector<std::string> made;
  top.error = makefolders(into, made);
  if (top.error == 0) {
    openedfolder opened = openfolderat(AT_FDCWD, into.c_str(), true);
    top.error = opened.error;
    top.folder = std::move(opened.folder);
    if (top.folder) p.intoid = folderid{top.folder->device, top.folder->inode};
  }
  p.top = std::make_shared<const outputfolder>(std::move(top));
  return p;
}

placement placeentry(placer& p, const walkentry& entry) {
  placement placed;
  switch (entry.kind) {
    case entrykind::folder: placed.step = placefolder(p, entry); break;
    case entrykind::startfile:
      if (inshard(p.shard, filename(entry.path))) {
        recordjob job;
        job.path = entry.path;
        job.link = true;
        job.into = p.top;
        job.kind = *kindof(filename(entry.path), true);
        placed.record = std::move(job);
      }
      break;
    case entrykind::startfifo:
      if (!isrecordname(filename(entry.path)))
        placed.notrecord = true;
      else if (inshard(p.shard, filename(entry.path))) {
        recordjob job;
        job.path = entry.path;
        job.link = true;
        job.into = p.top;
        job.fifo = true;
        placed.record = std::move(job);
      }
      break;
    case entrykind::file:
    case entrykind::filelink:
      if (const auto kind = kindof(entry.name, false); kind && inshard(p.shard, entry.below)) {
        recordjob job;
        job.path = entry.path;
        job.from = entry.folder;
        job.link = entry.kind == entrykind::filelink;
        job.kind = *kind;
        if (p.into.empty()) {
          job.seen = besideoutput(entry);
        } else {
          job.into = p.mirrors[entry.depth - 1];
          job.seen = job.into->fresh ? listed::absent : listed::unlisted;
        }
        placed.record = std::move(job);
      }
      break;
    case entrykind::other: placed.notrecord = entry.depth == 0; break;
    case entrykind::error:
    case entrykind::unfound: break;
  }
  return placed;
}

std::string getoutputpath(const recordjob& job) {
  const std::string_view record =
      job.kind == jobkind::compressed ? getcompressedrecord(job.path) : job.path;
  return getnewname(job.into ? joinpath(job.into->path, filename(record)) : record);
}

int getoutputerror(const recordjob& job) { return job.into ? job.into->error : 0; }

archivefolders startarchive(const recordjob& job) {
  const std::string_view folder = getarchivefolder(job.path);
  archivefolders folders;
  folders.name = filename(folder);
  outputfolder& parent = folders.parent;
  if (job.into) {
    parent = *job.into;
    folders.top.path = joinpath(job.into->path, folders.name);
  } else {
    folders.top.path = folder;
    parent.path = splitpath(folder).folder;
    if (job.from) {
      parent.folder = job.from;
    } else {
      // An archive given as PATH: its folder is the user's, found by its path.
      openedfolder opened = openfolderat(AT_FDCWD, std::string(parent.path).c_str(), true);
      parent.error = opened.error;
      parent.folder = std::move(opened.folder);
    }
  }
  return folders;
}

std::string getmembername(std::string_view archivepath, std::string_view stored,
                          const std::optional<std::string>& safe) {
  std::string name(archivepath);
  name.append("/").append(safe ? std::string_view(*safe) : stored);
  return name;
}

memberplace placemember(archivefolders& folders, std::string_view archivepath,
                        std::string_view stored, const std::optional<std::string>& safe) {
  memberplace placed;
  placed.name = getmembername(archivepath, stored, safe);
  if (!safe) return placed;
  const pathparts parts = splitpath(*safe);
  if (!folders.root) {
    outputfolder& top = folders.top;
    top.error = folders.parent.error;
    if (top.error == 0) makemirror(top, *folders.parent.folder, folders.name.c_str());
    folders.root = std::make_shared<const outputfolder>(std::move(top));
  }
  // The folders on the member's way that the member before it shares are
  // kept; from the first it does not, the others are let go and the rest
  // opened, from the top.
  std::shared_ptr<const outputfolder> at = folders.root;
  const std::string_view way = parts.prefix.empty() ? std::string_view() : parts.folder;
  std::size_t depth = 0;
  for (std::size_t slash = way.find('/'); !way.empty(); slash = way.find('/', slash + 1)) {
    const std::string_view below = way.substr(0, slash);
    const std::string_view kept = std::string_view(folders.way).substr(0, below.size());
    if (depth < folders.chain.size() && kept == below &&
        (folders.way.size() == below.size() || folders.way[below.size()] == '/')) {
      at = folders.chain[depth];
    } else {
      folders.chain.resize(depth);
      at = openbelow(folders, *at, below);
      folders.chain.push_back(at);
    }
    ++depth;
    if (slash == std::string_view::npos) break;
  }
  folders.chain.resize(depth);
  folders.way = way;
  placed.output = getnewname(joinpath(at->path, parts.name));
  placed.error = at->error;
  placed.folder = std::move(at);
  return placed;
}
