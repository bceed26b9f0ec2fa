// The command line of sgfnum-tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tree/shard.h"

struct treeoptions {
  unsigned jobs = 0;                    // worker threads; 0: as many as the process may run on
  std::string into;                     // --into DIR, or "" for outputs beside the records
  std::string report;                   // --report FILE, or "" for none
  std::optional<shardselection> shard;  // --shard I/N, or nothing
  std::uint64_t memory = 0;             // --memory SIZE in bytes; 0: the default budget
  std::vector<std::string> paths;       // the start PATHs, "." when none were given
  bool help = false;
  bool version = false;
};

struct parsedoptions {
  treeoptions options;
  std::string error;  // empty, or what makes the command line a usage error
};

// Takes the words of the command line after the program's name; gives the
// options, or the usage error. Options may come anywhere before "--"; every
// word after it, and "-" anywhere, is a PATH.
parsedoptions parseoptions(const std::vector<std::string_view>& words);

// Takes the text given to -j; gives the number of workers it names (decimal
// digits only, 1 to 1024, leading zeros allowed), or nothing.
std::optional<unsigned> parsejobs(std::string_view text);

// The usage line, and the text of --help.
extern const char usageline[];
extern const char helptext[];
