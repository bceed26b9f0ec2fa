/*
 * Carries one record from opening through loading and conversion to writing, and returns at the
 * first step that fails. The output is built whole in memory, so a refused record never reaches
 * the claim or the write. The two callbacks are optional and let a caller delay loading or decide
 * who owns an output.
 */
#include "driver/convertfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "driver/convertrecord.h"
#include "driver/loadrecord.h"
#include "driver/outputfile.h"
#include "driver/stdiofile.h"

namespace {

// Takes an output path; gives its folder's identity and its name in it, or
// the errno when the folder cannot be looked at.
int identify(const std::string& path, outputid& id) {
  // For example, a/b.csv gives folder a and name b.csv, /b.csv gives / and b.csv, and b.csv alone
  // gives the current folder.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  id.name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat info {};
  // The folder is examined, not the output, which need not exist yet; different spellings of one
  // folder get the same identity.
  if (stat(folder.c_str(), &info) != 0) return errno;
  id.device = info.st_dev;
  id.inode = info.st_ino;
  return 0;
}

}  // namespace

fileoutcome convertfile(const char* recordpath, const std::string& outputpath,
                        const convertoptions& options) {
  stdiofile input(std::fopen(recordpath, "r"));
  if (!input) return {outcome::unopened, errno};
  struct stat info {};
  recordid record;
  // Asking the open descriptor, not the path, identifies the very file being read, even if the
  // path is renamed meanwhile.
  if (fstat(fileno(input.get()), &info) == 0) record = {info.st_dev, info.st_ino};
  if (options.beforeload) options.beforeload(static_cast<std::uint64_t>(info.st_size));
  std::size_t length = 0;
  auto loaded = loadrecord(input.get(), length);
  input.reset();

  std::string output;
  switch (convertrecord(std::move(loaded), length, output)) {
    case badboardsize: return {outcome::boardsize};
    case nofirstmove: return {outcome::firstmove};
    case badmovelist: return {outcome::movelist};
    case converted: break;
  }
  // A record named NAME.csv would be its own output: it is kept, not replaced.
  if (outputpath == recordpath) return {outcome::unwritten, EEXIST};
  outputid out;
  if (const int failure = identify(outputpath, out); failure != 0)
    return {outcome::unwritten, failure};
  if (options.claimoutput) {
    switch (options.claimoutput(out, record)) {
      case claim::taken: break;
      case claim::same: return {outcome::unchanged};
      case claim::another: return {outcome::unwritten, EEXIST};
    }
  }
  if (const int failure = writeoutput(outputpath, output); failure != 0)
    return {outcome::unwritten, failure};
  return {outcome::converted};
}
