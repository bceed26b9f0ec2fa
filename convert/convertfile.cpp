#include "convert/convertfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "convert/convertrecord.h"
#include "convert/descriptor.h"
#include "convert/loadrecord.h"
#include "convert/outputfile.h"

namespace {

// Takes a descriptor opened with O_NONBLOCK; clears that flag, so that reads
// wait as any reader's do (a pipe whose writer has not written yet is not cut
// short). Gives 0 or the errno.
int blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

}  // namespace

std::string_view refusaltext(outcome what) {
  switch (what) {
    case outcome::boardsize: return "boardsize not supported";
    case outcome::firstmove: return "could not determine who makes the first move";
    case outcome::movelist: return "error while parsing the file";
    default: return "";
  }
}

fileoutcome convertfile(const char* recordpath, const std::string& outputpath,
                        const convertoptions& options) {
  // Opening never waits for a FIFO's writer and never takes a terminal.
  descriptor input(open(recordpath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!input) return {outcome::unopened, errno};
  struct stat info {};
  if (fstat(input.get(), &info) != 0) return {outcome::unreadable, errno};
  // Reads of a regular file never wait, whatever the flag says: only the
  // others (FIFOs, devices) need it cleared.
  if (!S_ISREG(info.st_mode)) {
    if (const int failure = blocking(input.get()); failure != 0)
      return {outcome::unreadable, failure};
  }
  const recordid record{info.st_dev, info.st_ino};
  const std::size_t expected =
      S_ISREG(info.st_mode) ? std::min(static_cast<std::size_t>(info.st_size), maxrecord) : 0;
  // The loaded text (the record, one byte more and the end marker) and the
  // output's room are all the memory that grows with the record.
  if (options.beforeload) options.beforeload(expected + 2 + outputbound(expected));

  std::unique_ptr<unsigned char[]> loaded;
  std::size_t length = 0;
  if (const int failure = loadrecord(input.get(), expected, maxrecord, loaded, length);
      failure != 0)
    return {outcome::unreadable, failure};
  input = descriptor();

  std::string output;
  conversion result = converted;
  try {
    result = convertrecord(std::move(loaded), length, output);
  } catch (const std::bad_alloc&) {
    return {outcome::unreadable, ENOMEM};
  }
  switch (result) {
    case badboardsize: return {outcome::boardsize};
    case nofirstmove: return {outcome::firstmove};
    case badmovelist: return {outcome::movelist};
    case converted: break;
  }
  // A record named NAME.csv would be its own output: it is kept, whatever it is.
  if (outputpath == recordpath) return {outcome::unwritten, EEXIST};

  // The output's folder identifies the output for the claims; what stands at
  // the output path decides, looked at without following links.
  const std::size_t slash = outputpath.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : outputpath.substr(0, slash);
  foldercache looked;
  foldercache& where = options.folders != nullptr ? *options.folders : looked;
  if (!where.known || where.path != folder) {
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

  if (options.claimoutput) {
    const std::string name = slash == std::string::npos ? outputpath : outputpath.substr(slash + 1);
    switch (options.claimoutput({where.device, where.inode, name}, record)) {
      case claim::taken: break;
      case claim::same: return {outcome::unchanged};
      case claim::another: return {outcome::unwritten, EEXIST};
    }
  }
  // A rerun over converted records only reads: an output that already holds
  // exactly these bytes keeps its inode and its times.
  if (!free && S_ISREG(there.st_mode) && static_cast<std::size_t>(there.st_size) == output.size() &&
      holdsexactly(outputpath, output))
    return {outcome::unchanged};
  if (const int failure = writeoutput(outputpath, output, options.mode, free); failure != 0)
    return {outcome::unwritten, failure};
  return {outcome::converted};
}
