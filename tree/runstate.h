// What the walk, the workers and the watcher of one run of sgfnum-tree
// share: the queue, the budget, the counts, the claims, the pack's rows and
// the streams, each behind its own lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "convert/budget.h"
#include "convert/claims.h"
#include "convert/descriptor.h"
#include "convert/outcome.h"
#include "pack/pack.h"
#include "tree/foldergate.h"
#include "tree/progress.h"
#include "tree/queue.h"
#include "tree/reportfile.h"

// Where the records converted go, chosen once for the run.
enum class sinkkind {
  csv,   // each record's output file, beside it or under --into
  pack,  // every game's rows, in the one --pack file
};

// With --pack, one worker's rows and the charge they hold; busy while its
// worker adds a record to them or anyone spills them.
struct packslot {
  packrows rows;
  charge held;
  bool busy = false;
};

// What became of the records, folders and archives of a run so far.
struct runcounts {
  std::atomic<std::uint64_t> found{0};
  std::atomic<std::uint64_t> done{0};
  // Records (with --pack, games) by what became of them, at countslot.
  std::array<std::atomic<std::uint64_t>, outcomecount> records{};
  std::atomic<std::uint64_t> unsearched{0};
  std::atomic<std::uint64_t> archivesread{0};  // archives read to their end or given up
  std::atomic<std::uint64_t> unreadarchives{0};
  // Without --pack, the records that held two or more game trees.
  std::atomic<std::uint64_t> several{0};
  // With --pack, once it is written: the games with an illegal move or
  // setup, those of the same points as an earlier game, and those whose
  // bytes were cut at a 0xFF.
  std::uint64_t illegal = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t cut = 0;
};

struct runstate {
  runstate(std::size_t capacity, std::uint64_t memory, unsigned workercount)
      : queue(capacity), budget(memory), workers(workercount) {}

  jobqueue queue;
  memorybudget budget;
  const unsigned workers;
  sinkkind sink = sinkkind::csv;
  int defaultsize = 0;  // the board-size code of a record with no SZ[
  runcounts counts;

  // Start PATHs that are records an output could stand over: never replaced.
  std::vector<recordid> startrecords;
  // The --pack FILE, the output of every converted game; "" without it.
  std::string pack;
  // With --pack, the rows of each worker, by worker, and the files they
  // were spilled into, behind packlock.
  std::vector<packslot> slots;
  std::mutex packlock;
  std::condition_variable packfree;   // told when a slot is no longer busy
  std::vector<descriptor> spills;     // in the order they were made
  std::vector<unsigned> spilllevels;  // of each, how many times sixteen files were merged into it
  int spillerror = 0;                 // the first spill's failure
  std::string spillbeside;            // the path beside which spill files are made

  // The gates of the output folders: at most folderplacers workers place
  // into one folder at once.
  foldergates gates{folderplacers};

  std::mutex claimlock;
  claimtable claims;
  // Told whenever a claim is settled, for a worker that found its record's
  // output being placed by another.
  std::condition_variable claimsettled;
  // The records each worker opened, by worker: kept only while the report
  // or the pack is to be renamed at the end, which must not replace any of
  // them.
  std::vector<std::vector<recordid>> read;
  bool keepread = false;

  // Standard error, the progress line on it and the report.
  std::mutex speaking;
  terminalline line;
  bool progress = false;
  bool hiderefusals = false;  // -qq: refused records get no message
  int stderrerror = 0;
  reportfile report;
  bool reporting = false;

  // What the members of compressed tars handed on before their streams were
  // verified hold of the budget, of every archive being read.
  std::atomic<std::uint64_t> unverifiedbytes{0};

  std::atomic<bool> finished{false};
  std::atomic<int> stopsignal{0};
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};
