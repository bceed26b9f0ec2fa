// A folder's whole listing, read before anything in it is converted: it
// keeps the listing's order, and tells which names stand in the folder and
// as what, so that an output whose name is not there is written without
// looking first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One entry as the listing gives it: its name and its type (DT_REG, DT_DIR,
// DT_LNK, ... or DT_UNKNOWN when the file system does not say).
struct listedentry {
  std::string name;
  unsigned char type = 0;
};

struct folderlisting {
  std::vector<listedentry> entries;  // in the listing's order, "." and ".." left out
  // The entries in the order of their names, each with its name's first
  // eight bytes as a number that orders as they do, so that most steps of
  // the sort and of a search compare two numbers rather than two names.
  struct named {
    std::uint64_t prefix;
    std::size_t index;
  };
  std::vector<named> byname;
  int error = 0;  // why the listing ended before its end, or 0
};

// Takes an open folder's descriptor, read from its start; reads its whole
// listing (the descriptor stays open, at the listing's end). Gives the
// entries read, with the errno of a failure that cut it short.
folderlisting listfolder(int fd);

// Takes a listing and a name; gives its entry, or null when the listing has
// no entry of that name.
const listedentry* findlisted(const folderlisting& listing, std::string_view name);
