// Which record of a run wrote (or found unchanged) which output, so that no
// record's output is replaced by another record's in one run, and what came
// of each record's writing, so that every naming of a record hears the same.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstddef>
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

// A claim held: the record that holds the output and what came of placing it.
struct heldclaim {
  recordid record;
  bool settled = false;  // placing it has ended: with error 0 it was written or found unchanged
  int error = 0;         // why it could not be written, once settled
};

enum class claim {
  taken,    // the output was free and is now this record's: place it, then settle the claim
  same,     // this record placed it before: there is nothing to write again
  failed,   // this record failed to write it before, for the reason given
  placing,  // this record is placing it now (on another thread): its end is yet to come
  another,  // another record of this run holds it
};

struct claimanswer {
  claim what = claim::taken;
  int error = 0;  // for failed, the errno of the failed write
};

// The claims of one run: output to the record that holds it, and the claim
// taken last, which is the one settled next (unless another thread's came
// between).
struct claimtable {
  using held = std::map<outputid, heldclaim>;
  held claims;
  held::iterator last = claims.end();

  claimtable() = default;
  claimtable(const claimtable&) = delete;
  claimtable& operator=(const claimtable&) = delete;
  std::size_t size() const { return claims.size(); }
};

// Takes a run's claims, an output and a record; claims the output for the
// record when it is free and gives which of the cases it was.
claimanswer claimoutput(claimtable& claims, const outputid& output, const recordid& record);

// Takes a run's claims, an output taken and the errno of placing it (0 when it
// was written or found holding its bytes); remembers how placing it ended.
void settleclaim(claimtable& claims, const outputid& output, int error);

// Takes a run's claims, an output and a record; gives the output back when
// that record holds it, as though it had never been claimed.
void releaseclaim(claimtable& claims, const outputid& output, const recordid& record);
