#include "convert/placeoutput.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "convert/outputfile.h"

namespace {

// The mode new outputs are made with; the kernel takes the umask or the
// folder's default ACL from it, as fopen's files do.
constexpr mode_t creation = 0666;

// Takes an output's name in its folder, the bytes and what its fstat or
// lstat found; gives whether a regular file there holds exactly the bytes.
// With `open` the file is open already (from the listing's DT_REG).
bool holdsthese(int folder, const std::string& name, std::string_view bytes,
                const struct stat& there, int open) {
  if (!S_ISREG(there.st_mode) || static_cast<std::size_t>(there.st_size) != bytes.size())
    return false;
  if (open >= 0) return readsexactly(open, bytes);
  return holdsexactly(folder, name.c_str(), bytes);
}

// Takes the output's name in an open folder; opens a regular file there for
// reading, never a link and never waiting, its access time kept where this
// user may ask for that. Gives it with its fstat, or none when what stands
// there is anything but a regular file (then looked at as ever).
descriptor openregular(int folder, const std::string& name, struct stat& there) {
  constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  descriptor file(openat(folder, name.c_str(), flags | O_NOATIME));
  if (!file && errno == EPERM) file = descriptor(openat(folder, name.c_str(), flags));
  if (!file) return file;
  // A swap may have raced the listing: anything but a regular file is closed unread.
  if (fstat(file.get(), &there) != 0 || !S_ISREG(there.st_mode)) return descriptor();
  return file;
}

// Takes the cache of unlisted outputs' folders (null for none), where an
// output goes and its identity; gives whether it is written before its name
// is looked at (see iswrittenfirst), the cache following the folder of the
// output and forgetting what it met in another.
bool followfolder(foldercache* cache, const outputplace& where, const outputid& output) {
  if (cache != nullptr && where.seen == listed::unlisted &&
      (!cache->known || cache->device != output.device || cache->inode != output.inode)) {
    cache->device = output.device;
    cache->inode = output.inode;
    cache->known = true;
    cache->met = false;
  }
  return iswrittenfirst(cache, where);
}

}  // namespace

bool iswrittenfirst(const foldercache* cache, const outputplace& where) {
  if (where.seen == listed::absent) return true;
  if (where.seen != listed::unlisted || cache == nullptr) return false;
  // A folder other than the one followed is one where nothing was met yet.
  return !cache->known || cache->device != where.folder->device ||
         cache->inode != where.folder->inode || !cache->met;
}

const openfolder* cachedfolder(foldercache& cache, std::string_view path, int& error) {
  if (cache.path != path || (!cache.folder && cache.error == 0)) {
    const std::string folder(path);
    openedfolder opened = openfolderat(AT_FDCWD, folder.c_str(), true);
    cache.path = folder;
    cache.folder = std::move(opened.folder);
    cache.error = opened.error;
  }
  error = cache.error;
  return cache.folder.get();
}

fileoutcome placeoutput(const recordid& record, const outputplace& where, std::string_view bytes,
                        const placeoptions& options) {
  const int at = where.folder->fd.get();
  const std::string name(where.name);
  const outputid output{where.folder->device, where.folder->inode, name};
  if (where.isrecord) return {outcome::unwritten, EEXIST};

  foldercache* cache = options.folders;
  const bool unlisted = where.seen == listed::unlisted && cache != nullptr;
  const bool writefirst = followfolder(cache, where, output);

  // Whether this record now holds the output's claim, which is settled with
  // how placing it ended.
  bool claimed = false;
  const auto claimit = [&]() -> std::optional<fileoutcome> {
    if (!options.claimoutput) return std::nullopt;
    switch (const claimanswer answer = options.claimoutput(output, record); answer.what) {
      case claim::taken: claimed = true; return std::nullopt;
      case claim::same: return fileoutcome{outcome::unchanged};
      case claim::failed: return fileoutcome{outcome::unwritten, answer.error};
      case claim::placing:
      case claim::another: return fileoutcome{outcome::unwritten, EEXIST};
    }
    return std::nullopt;
  };
  const auto settle = [&](fileoutcome placed) {
    // A later naming of this record hears how this ended: only an output
    // written or found holding these bytes is unchanged then.
    if (claimed && options.settleclaim)
      options.settleclaim(output, placed.what == outcome::unwritten ? placed.error : 0);
    return placed;
  };
  // What was found at the name is never claimed: a claim taken before
  // looking is given back.
  const auto keep = [&](int error) {
    if (claimed && options.releaseoutput) options.releaseoutput(output, record);
    return fileoutcome{outcome::unwritten, error};
  };

  // The failure of the write made first, reported once the name was looked at.
  int firstfailure = 0;
  if (writefirst) {
    if (const auto decided = claimit()) return *decided;
    const int failure = writeoutput(at, name, bytes, creation, naming::link);
    if (failure == 0) return settle({outcome::converted});
    if (failure != EEXIST) firstfailure = failure;
  }

  struct stat there {};
  bool free = false;
  descriptor opened;
  if (where.seen == listed::regular && !writefirst) opened = openregular(at, name, there);
  if (!opened) {
    if (fstatat(at, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return keep(errno);
      free = true;
    } else if (S_ISDIR(there.st_mode)) {
      if (unlisted) cache->met = true;
      return keep(EISDIR);
    }
  }
  if (!free && unlisted) cache->met = true;
  if (!free && S_ISREG(there.st_mode) && there.st_dev == record.device &&
      there.st_ino == record.inode) {
    // The record itself under its output's name (a hard link, or the file a
    // link named as the record points at): it is never replaced.
    return keep(EEXIST);
  }
  // Nor is another record of the run, whichever is placed first.
  if (!free && S_ISREG(there.st_mode) && options.records != nullptr &&
      std::binary_search(options.records->begin(), options.records->end(),
                         recordid{there.st_dev, there.st_ino, 0}))
    return keep(EEXIST);
  // Written first, the claim was taken before writing.
  if (!writefirst) {
    if (const auto decided = claimit()) return *decided;
  }
  // A rerun over converted records only reads: an output that already holds
  // exactly these bytes keeps its inode and its times.
  if (!free && holdsthese(at, name, bytes, there, opened ? opened.get() : -1))
    return settle({outcome::unchanged});
  if (firstfailure != 0) return settle({outcome::unwritten, firstfailure});
  if (const int failure =
          writeoutput(at, name, bytes, creation, free ? naming::free : naming::replace);
      failure != 0)
    return settle({outcome::unwritten, failure});
  return settle({outcome::converted});
}
