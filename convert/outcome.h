// What became of one record, and the one table that says how each outcome
// is reported and counted by both programs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

enum class outcome {
  converted,   // the output was written
  unchanged,   // the output already held exactly these bytes, or this record's output was
               // written or found unchanged earlier in this run: nothing was written
  boardsize,   // refused: no usable board size
  firstmove,   // refused: no first move
  movelist,    // refused: the move list
  unopened,    // the record could not be opened
  unreadable,  // the record was opened but not loaded: a read error, more than maxrecord
               // bytes (EFBIG), a regular file longer than its size when opened
               // (filechanged), or no memory for it or its output (ENOMEM)
  unwritten,   // the output was not written: an error, or EEXIST when the output path holds
               // the record itself or another record's output of this run
};

// How many outcomes there are: the size of a table indexed by outcome.
inline constexpr std::size_t outcomecount = 8;

struct fileoutcome {
  fileoutcome() = default;
  // Takes an outcome, its errno and a reason of its own ("" for the
  // system's text for the errno).
  fileoutcome(outcome happened, int errnum = 0, std::string why = {})
      : what(happened), error(errnum), reason(std::move(why)) {}

  outcome what = outcome::unopened;
  int error = 0;  // the errno behind unopened, unreadable and unwritten, or filechanged
  // The reason for a failure when it is not the system's text for error
  // (libarchive's or zlib's, "encrypted", ...); "" for the system's.
  std::string reason;
};

// Takes the error of an outcome; gives its reason as messages and the report
// say it: the system's text for an errno, "file changed as we read it" for a
// record that grew while it was read (filechanged, as tar says it).
std::string describeerror(int error);

// How an outcome is reported and counted.
struct outcomeinfo {
  outcome what;              // the outcome of this row: the table is indexed by it
  std::string_view word;     // its word in the report
  std::string_view refusal;  // the text reporting a refusal, without line ends; "" for others
  bool failure;              // an errno goes with it, and a run with one fails
  outcome counted;           // the count it adds to: unopened records count as unreadable
  // Its part of the summary: the heading it is summed under ("converted",
  // "refused", ...) and the word that names its own count there in
  // parentheses ("" when it has none), both words of the report.
  std::string_view heading;
  std::string_view summary;
};

// Takes an outcome; gives its row of the table.
const outcomeinfo& describe(outcome what);

// Takes an outcome; gives the index of the count it adds to (of outcomecount).
std::size_t countslot(outcome what);
