// What sgfnum-tree says about records: the escaped paths, the report's lines,
// the messages, the summary and the progress line.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "convert/outcome.h"

// Takes a path; gives it with backslash, tab, newline and every other
// control byte (below 0x20, and 0x7f) written as \\, \t, \n and \xHH, so that
// it fits on one line of a message or of the report.
std::string escapepath(std::string_view path);

// Takes a record's path as the messages show it and what became of it;
// gives its line of the report: the escaped path, the outcome's word and the
// system's reason for a failure (nothing for the others), separated by tabs
// and closed by a line feed.
std::string reportline(std::string_view path, const fileoutcome& result);

// Takes a record's path, its output path and what became of it; gives the
// message line for it ("PATH: REASON" and a line feed), or "" for a record
// that converted or was left unchanged.
std::string messageline(std::string_view path, std::string_view outputpath,
                        const fileoutcome& result);

// The first line of the report.
inline constexpr std::string_view reportheader = "path\toutcome\tdetail\n";

// Takes a count; gives it in decimal with commas between groups of three.
std::string withcommas(std::uint64_t count);

// The counts of a run.
struct tally {
  // Records by what became of them, at countslot: converted ones not
  // counting unchanged ones, unopened ones under unreadable. With --pack,
  // games instead: every game of each record, and a record that could not
  // be loaded as one.
  std::array<std::uint64_t, outcomecount> records{};
  std::uint64_t unsearched = 0;  // folders that could not be searched
  bool games = false;            // the counts are of games (--pack)
  std::uint64_t examined = 0;    // with --pack: the records examined
  std::uint64_t several = 0;     // without --pack: records holding two or more game trees
};

// Takes the counts, the seconds the run took and the signal that stopped it
// (0 for none); gives the summary line, closed by a line feed: "N records: "
// or, with --pack, "N games from R records: ", the counts, and "; N records
// held several games (--pack converts them all)" when some did.
std::string summaryline(const tally& counts, double seconds, int stopsignal);

// Takes the records done, the records found so far and the seconds since the
// start; gives the text of the progress line (no line end).
std::string progressline(std::uint64_t done, std::uint64_t found, double seconds);
