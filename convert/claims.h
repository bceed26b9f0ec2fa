// Which record of a run wrote (or found unchanged) which output, so that no
// record's output is replaced by another record's in one run.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <map>
#include <string>

// A record, as the file that was opened: names that reach the same file
// (g.sgf, ./g.sgf, a hard link) are one record; so are the members of one
// place in an archive reached twice.
struct recordid {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t member = 0;  // 0 for a file; k + 1 for the k-th record member of an archive file
  auto operator<=>(const recordid&) const = default;
};

// An output path, as its folder's file and the name in it, so that any
// spelling of the folder reaches the same claim.
struct outputid {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;
  auto operator<=>(const outputid&) const = default;
};

enum class claim {
  taken,    // the output was free and is now this record's
  same,     // this record claimed it before: there is nothing to write again
  another,  // another record of this run holds it
};

// The claims of one run: output to the record that holds it.
using claimtable = std::map<outputid, recordid>;

// Takes a run's claims, an output and a record; claims the output for the
// record when it is free and gives which of the three cases it was.
claim claimoutput(claimtable& claims, const outputid& output, const recordid& record);
