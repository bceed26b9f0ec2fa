#include "convert/placeoutput.h"

#include <sys/stat.h>

#include <cerrno>

#include "convert/outputfile.h"
#include "convert/paths.h"

fileoutcome placeoutput(const recordid& record, const std::string& outputpath,
                        std::string_view bytes, const placeoptions& options) {
  // The output's folder identifies the output for the claims; what stands at
  // the output path decides, looked at without following links.
  const pathparts parts = splitpath(outputpath);
  foldercache looked;
  foldercache& where = options.folders != nullptr ? *options.folders : looked;
  if (!where.known || where.path != parts.folder) {
    const std::string folder(parts.folder);
    struct stat found {};
    if (stat(folder.c_str(), &found) != 0) return {outcome::unwritten, errno};
    where = {folder, found.st_dev, found.st_ino, true};
  }
  struct stat there {};
  bool free = false;
  if (lstat(outputpath.c_str(), &there) != 0) {
    if (errno != ENOENT) return {outcome::unwritten, errno};
    free = true;
  } else if (S_ISDIR(there.st_mode)) {
    return {outcome::unwritten, EISDIR};
  } else if (S_ISREG(there.st_mode) && there.st_dev == record.device &&
             there.st_ino == record.inode) {
    // The record itself under its output's name (a hard link, or the file a
    // link named as the record points at): it is never replaced.
    return {outcome::unwritten, EEXIST};
  }

  const outputid output{where.device, where.inode, std::string(parts.name)};
  if (options.claimoutput) {
    switch (const claimanswer answer = options.claimoutput(output, record); answer.what) {
      case claim::taken: break;
      case claim::same: return {outcome::unchanged};
      case claim::failed: return {outcome::unwritten, answer.error};
      case claim::placing:
      case claim::another: return {outcome::unwritten, EEXIST};
    }
  }
  // A rerun over converted records only reads: an output that already holds
  // exactly these bytes keeps its inode and its times.
  fileoutcome placed{outcome::converted};
  if (!free && S_ISREG(there.st_mode) && static_cast<std::size_t>(there.st_size) == bytes.size() &&
      holdsexactly(outputpath, bytes))
    placed = {outcome::unchanged};
  else if (const int failure = writeoutput(outputpath, bytes, options.mode, free); failure != 0)
    placed = {outcome::unwritten, failure};
  // A later naming of this record hears how this ended: only an output
  // written or found holding these bytes is unchanged then.
  if (options.claimoutput && options.settleclaim)
    options.settleclaim(output, placed.what == outcome::unwritten ? placed.error : 0);
  return placed;
}
