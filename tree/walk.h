// The walk over the trees below the start PATHs: which files are records and
// where their outputs go.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tree/shard.h"

struct recordjob {
  std::string record;   // the path to open, as messages and the report show it
  std::string output;   // where its output goes
  int outputerror = 0;  // why the output's folder could not be made under --into, or 0
};

// Takes the start PATHs, the --into folder ("" for outputs beside the
// records), the shard to keep (records of other shards are skipped unopened;
// see shardof for the path that is hashed), what to do with each record found (answering false
// stops the walk) and with each PATH or folder that could not be searched (its path and the errno);
// walks every tree, one folder open at a time and with a stack of folders still to search, never
// recursing. Records are regular files and links to regular files whose names end in .sgf in any
// case, and every start PATH that is a regular file; links to folders are not followed below a
// start PATH, FIFOs, devices and sockets never opened. Under --into it makes
// DIR and the folders that mirror the trees there, never through a link, and
// does not search DIR itself when it lies in a tree.
void walktrees(const std::vector<std::string>& starts, const std::string& into,
               const shardselection& shard, const std::function<bool(recordjob&&)>& found,
               const std::function<void(const std::string& path, int error)>& unsearched);
