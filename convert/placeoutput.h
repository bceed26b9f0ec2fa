// An output put in its place: what stands at the output's name in its folder
// decides whether the new bytes are written there. Everything is done
// relative to the folder's descriptor.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/claims.h"
#include "convert/openfolder.h"
#include "convert/outcome.h"

// What the listing of the output's folder, read before converting, showed at
// the output's name.
enum class listed {
  absent,    // no entry of that name: written without looking first
  regular,   // a regular file (DT_REG): compared without an lstat first
  other,     // anything else, or a type the listing does not give: looked at first
  unlisted,  // no listing (argument mode): written first until an output is met in the folder
};

// Where an output goes.
struct outputplace {
  const openfolder* folder = nullptr;  // the output's folder, open
  std::string_view name;               // the output's name in it
  listed seen = listed::unlisted;
  // The output's name is the record's own (a record named NAME.csv): it is
  // kept, whatever it is (EEXIST).
  bool isrecord = false;
};

// What a run of outputs kept by one caller (one per thread) knows of their
// folders: the folder opened last by its path, so that a run of records in
// one folder opens it once (a folder renamed or replaced meanwhile stays the
// one opened), and the folder in which outputs are written first until one
// is met there.
struct foldercache {
  std::string path;  // the path the folder was opened by, when it was
  folderref folder;  // that folder, or null
  int error = 0;     // why it could not be opened, or 0
  dev_t device = 0;  // the folder of unlisted outputs last placed
  ino_t inode = 0;
  bool known = false;
  bool met = false;  // an output was met there: look before writing
};

// Takes a cache and a folder's path as the user gave it (links in it are the
// user's and are followed); gives the folder open, opened once while the path
// stays the same, or null with the errno in error.
const openfolder* cachedfolder(foldercache& cache, std::string_view path, int& error);

// Takes the cache of unlisted outputs' folders (null for none) and where an
// output goes; gives whether placeoutput writes it before looking at its
// name: where the listing showed no entry of that name, or in an unlisted
// folder where no output was met yet.
bool iswrittenfirst(const foldercache* cache, const outputplace& where);

struct placeoptions {
  // Called, under whatever lock the caller needs, before anything is
  // written; its answer decides. It never gives placing: while another thread
  // places the output for the same record, it waits for that to end.
  std::function<claimanswer(const outputid&, const recordid&)> claimoutput;
  // Called once placing an output that claimoutput gave as taken has ended,
  // with 0 when it was written or found holding its bytes, else the errno.
  std::function<void(const outputid&, int error)> settleclaim;
  // Called instead when an output claimed before looking turns out to be a
  // folder or the record itself, which are never claimed, so that the claims
  // stay as they would be had it been looked at first.
  std::function<void(const outputid&, const recordid&)> releaseoutput;
  // Where unlisted outputs' folders are remembered; with none, they are
  // looked at first.
  foldercache* folders = nullptr;
  // Records of the run known before any output is placed, sorted (member 0):
  // one standing at an output's name is kept, as the record itself is.
  const std::vector<recordid>* records = nullptr;
};

// Takes the record's identity, where its output goes, the output's bytes and
// the options; writes the bytes at the output's name unless what stands
// there says otherwise, looked at without following links: a folder is kept
// (EISDIR), the record itself or one of options.records is kept (EEXIST),
// an output another record of
// the run claimed is kept (EEXIST), a regular file that holds exactly the new
// bytes is left untouched (unchanged), anything else is replaced whole,
// atomically (see writeoutput). An output this record placed before is
// unchanged, one it failed to write fails again for the same reason. Where
// the name is known free, or nothing has been met in an unlisted folder yet,
// the bytes are written and linked first and the name is looked at only when
// that fails, before anything is reported: the outcome is the same in both
// orders. Gives converted, unchanged or unwritten with the errno.
fileoutcome placeoutput(const recordid& record, const outputplace& where, std::string_view bytes,
                        const placeoptions& options);
