// One record converted and its output written: the per-file work that both
// programs share. It prints nothing; the caller reports the outcome.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "convert/claims.h"

enum class outcome {
  converted,   // the output was written
  unchanged,   // the output already held exactly these bytes, or this record's output was
               // written or found unchanged earlier in this run: nothing was written
  boardsize,   // refused: no usable board size
  firstmove,   // refused: no first move
  movelist,    // refused: the move list
  unopened,    // the record could not be opened
  unreadable,  // the record was opened but not loaded: a read error, more than maxrecord
               // bytes (EFBIG), or no memory for it or its output (ENOMEM)
  unwritten,   // the output was not written: an error, or EEXIST when the output path holds
               // the record itself or another record's output of this run
};

// Takes a refusal (boardsize, firstmove or movelist); gives the text that
// reports it ("boardsize not supported" and the like), without line ends;
// empty for any other outcome.
std::string_view refusaltext(outcome what);

struct fileoutcome {
  outcome what = outcome::unopened;
  int error = 0;  // the errno behind unopened, unreadable and unwritten
};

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

struct convertoptions {
  // The mode of a new output: 0666 less the umask, read once at start.
  mode_t mode = 0644;
  // Called, under whatever lock the caller needs, once the record is
  // converted and before anything is written; its answer decides.
  std::function<claim(const outputid&, const recordid&)> claimoutput;
  // Called with what loading the record will cost after it is opened and
  // before it is loaded (the bytes its status says will be loaded, at most
  // maxrecord and 0 for a pipe, two bytes more for the marked text, and
  // outputbound of them for the output); may wait.
  std::function<void(std::uint64_t charge)> beforeload;
  // Where the identity of the output's folder is remembered; none when null.
  foldercache* folders = nullptr;
};

// Takes a record's path, its output path and the options; converts the
// record and writes its output, giving what became of it. What stands at the
// output path decides, looked at without following links: a folder is kept
// (EISDIR), the record itself is kept (EEXIST), a regular file that holds
// exactly the new bytes is left untouched (unchanged), anything else is
// replaced whole, atomically (see writeoutput). Opening never waits, loading
// is bounded, and no memory for the record or its output is an outcome
// (unreadable, ENOMEM), not an exception. Every file and buffer it acquires is
// released before it returns.
fileoutcome convertfile(const char* recordpath, const std::string& outputpath,
                        const convertoptions& options);
