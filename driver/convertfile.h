// One record converted and its output written: the per-file work that both
// programs share. It prints nothing; the caller reports the outcome.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "driver/claims.h"

enum class outcome {
  converted,   // the output was written
  unchanged,   // the output already held exactly these bytes, or was written earlier in this run
  boardsize,   // refused: no usable board size
  firstmove,   // refused: no first move
  movelist,    // refused: the move list
  unopened,    // the record could not be opened
  unreadable,  // the record was opened but could not be read whole
  unwritten,   // the output could not be written
};

struct fileoutcome {
  outcome what = outcome::unopened;
  int error = 0;  // the errno behind unopened, unreadable and unwritten
};

struct convertoptions {
  // The mode of a new output: 0666 less the umask, read once at start.
  mode_t mode = 0644;
  // Called, under whatever lock the caller needs, once the record is
  // converted and before anything is written; its answer decides.
  std::function<claim(const outputid&, const recordid&)> claimoutput;
  // Called with what loading the record will cost (its size and the bound
  // on its output) after it is opened and before it is loaded; may wait.
  std::function<void(std::uint64_t charge)> beforeload;
};

// Takes a record's path, its output path and the options; converts the
// record and writes its output, giving what became of it. Every file and
// buffer it acquires is released before it returns.
fileoutcome convertfile(const char* recordpath, const std::string& outputpath,
                        const convertoptions& options);
