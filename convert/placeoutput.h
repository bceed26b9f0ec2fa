// An output put in its place: what stands at the output path decides whether
// the new bytes are written there.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "convert/claims.h"
#include "convert/outcome.h"

// The folder whose identity was looked up last, kept by the caller (one per
// thread) so that a run of records in one folder looks it up once. A folder
// renamed or replaced while the run goes on keeps its first identity here,
// which only the claims of that run see.
struct foldercache {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
};

struct placeoptions {
  // The mode of a new output: 0666 less the umask, read once at start.
  mode_t mode = 0644;
  // Called, under whatever lock the caller needs, before anything is
  // written; its answer decides. It never gives placing: while another thread
  // places the output for the same record, it waits for that to end.
  std::function<claimanswer(const outputid&, const recordid&)> claimoutput;
  // Called once placing an output that claimoutput gave as taken has ended,
  // with 0 when it was written or found holding its bytes, else the errno.
  std::function<void(const outputid&, int error)> settleclaim;
  // Where the identity of the output's folder is remembered; none when null.
  foldercache* folders = nullptr;
};

// Takes the record's identity, its output path, the output's bytes and the
// options; writes the bytes at the output path unless what stands there says
// otherwise, looked at without following links: a folder is kept (EISDIR),
// the record itself is kept (EEXIST), an output another record of the run
// claimed is kept (EEXIST), a regular file that holds exactly the new bytes is
// left untouched (unchanged), anything else is replaced whole, atomically
// (see writeoutput). An output this record placed before is unchanged, one it
// failed to write fails again for the same reason. Gives converted, unchanged
// or unwritten with the errno.
fileoutcome placeoutput(const recordid& record, const std::string& outputpath,
                        std::string_view bytes, const placeoptions& options);
