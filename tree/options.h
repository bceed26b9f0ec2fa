// The command line of sgfnum-tree: one table of its options, from which both
// the parser and the text of --help are made.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tree/shard.h"

struct treeoptions {
  unsigned jobs = 0;                    // worker threads; 0: as many as the process may run on
  std::string into;                     // --into DIR, or "" for outputs beside the records
  std::string report;                   // --report FILE, or "" for none
  std::string pack;                     // --pack FILE, or "" for .csv outputs
  std::optional<shardselection> shard;  // --shard I/N, or nothing
  std::uint64_t memory = 0;             // --memory SIZE in bytes; 0: the default budget
  std::vector<std::string> paths;       // the start PATHs, "." when none were given
  bool help = false;
  bool version = false;
};

// One option: how it is spelled, its value, its lines in --help and what it
// sets. An option with a value is shown in the usage line.
struct optionspec {
  std::string_view name;      // the long name ("--into"), or "" when it has none
  char shortname = 0;         // the letter of the short name ('j'), or 0 when it has none
  std::string_view argument;  // the value's name in the usage ("DIR"), or "" for a flag
  std::string_view missing;   // what the value is, for "option -j needs a number"
  std::string_view help;      // its lines in --help, separated by line feeds
  // Takes the options and the value ("" for a flag); sets what the option
  // sets, or gives why the value is a usage error ("" when it is not).
  std::string (*set)(treeoptions& options, std::string_view value);
};

// Takes nothing; gives the options, in the order --help shows them.
std::span<const optionspec> optiontable();

struct parsedoptions {
  treeoptions options;
  std::string error;  // empty, or what makes the command line a usage error
};

// Takes the words of the command line after the program's name; gives the
// options, or the usage error. Options may come anywhere before "--"; every
// word after it, and "-" anywhere, is a PATH. A value follows its option as
// the next word, after "=" (long names) or attached (short names).
parsedoptions parseoptions(const std::vector<std::string_view>& words);

// Takes the text given to -j; gives the number of workers it names (decimal
// digits only, 1 to 1024, leading zeros allowed), or nothing.
std::optional<unsigned> parsejobs(std::string_view text);

// Takes the text of --memory: decimal bytes, or with a suffix K, M or G for
// powers of 1024; gives the bytes, or nothing for an empty, zero, signed,
// overflowing or otherwise malformed text.
std::optional<std::uint64_t> parsesize(std::string_view text);

// Takes nothing; gives the usage, made from the table: the options that take
// a value, then the PATHs on a line of their own.
std::string usagetext();

// Takes nothing; gives the text of --help: the usage, what the program does,
// every option of the table with its lines, and the exit statuses.
std::string helptext();
