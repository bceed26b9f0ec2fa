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
  std::string filesfrom;                // --files-from FILE ("-": standard input), or "" for none
  bool nullseparated = false;           // -0: the list's paths end in NUL bytes, not line feeds
  std::optional<shardselection> shard;  // --shard I/N, or nothing
  std::uint64_t memory = 0;             // --memory SIZE in bytes; 0: the default budget
  unsigned defaultsize = 0;             // --default-size N (9, 13 or 19), or 0 for none
  unsigned quiet = 0;  // -q (1): no progress line and no summary; -qq (2): nor refusals' messages
  std::vector<std::string> paths;  // the start PATHs: "." when none were given and no list
  std::size_t listed = 0;          // how many of paths, the first, come from the list
  bool help = false;
  bool version = false;
};

// What the shell completes as an option's value.
enum class completion { nothing, folder, file };

// One option: how it is spelled, its value, its lines in --help and what it
// sets. An option with a value is shown in the usage line.
struct optionspec {
  std::string_view name;      // the long name ("--jobs"); every option has one
  char shortname = 0;         // the letter of the short name ('j'), or 0 when it has none
  std::string_view argument;  // the value's name in the usage ("DIR"), or "" for a flag
  std::string_view missing;   // what the value is, for "option --jobs needs a number"
  completion completes = completion::nothing;  // what completes its value
  std::string_view help;                       // its lines in --help, separated by line feeds
  // Takes the options and the value ("" for a flag); sets what the option
  // sets, or gives why the value is a usage error ("" when it is not).
  std::string (*set)(treeoptions& options, std::string_view value);
  // A flag that says more given twice (-qq): its lines in --help for that;
  // "" for an option that counts once.
  std::string_view twice = {};
  // Given in place of a run (--help): shown in --help only, not in the usage.
  bool alone = false;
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
// the next word, after "=" (long names) or attached (short names: "-j4");
// short flags may be run together ("-q0"). Long names are matched whole.
parsedoptions parseoptions(const std::vector<std::string_view>& words);

// Takes the text given to -j; gives the number of workers it names (decimal
// digits only, 1 to 1024, leading zeros allowed), or nothing.
std::optional<unsigned> parsejobs(std::string_view text);

// Takes the text of --memory and the base of a percentage; gives the bytes:
// a decimal number alone (bytes), or followed by b, k, m, g or t in either
// case (powers of 1024) or % (of base), with a fraction allowed before a
// suffix and the bytes rounded down. Gives nothing for a text of another
// form, 0 bytes or more than 64 bits hold.
std::optional<std::uint64_t> parsesize(std::string_view text, std::uint64_t base);

// Takes nothing; gives the usage, made from the table: the flags with a short
// name ("[-q | -qq]" for one that counts twice), the options that take a
// value, then the PATHs on a line of their own.
std::string usagetext();

// Takes nothing; gives the text of --help: the usage, what the program does,
// every option of the table with its lines, and the exit statuses.
std::string helptext();

// Takes nothing; gives the text of --version: the version line and the
// licence line.
std::string versiontext();

// The line that follows every usage error on standard error.
inline constexpr std::string_view helphint = "Try 'sgfnum-tree --help' for more information.\n";
