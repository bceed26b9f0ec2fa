// What sgfnum-tree says about records: the escaped paths, the report's lines,
// the messages, the summary and the progress line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "convert/convertfile.h"

// Takes a path; gives it with backslash, tab, newline and every other
// control byte (below 0x20, and 0x7f) written as \\, \t, \n and \xHH, so that
// it fits on one line of a message or of the report.
std::string escapepath(std::string_view path);

// Takes an outcome; gives its word in the report (an unopened record is
// "unreadable").
std::string_view outcomeword(outcome what);

// Takes a record's path, its output path and what became of it; gives its
// line of the report (escaped path, word, the system's reason or nothing,
// separated by tabs, closed by a line feed).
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

// The counts of a run, by what became of the records.
struct tally {
  std::uint64_t converted = 0;  // written, not counting unchanged ones
  std::uint64_t unchanged = 0;
  std::uint64_t boardsize = 0;
  std::uint64_t firstmove = 0;
  std::uint64_t movelist = 0;
  std::uint64_t unreadable = 0;
  std::uint64_t unwritten = 0;
  std::uint64_t unsearched = 0;  // folders that could not be searched
};

// Takes the counts, the seconds the run took and the signal that stopped it
// (0 for none); gives the summary line, closed by a line feed.
std::string summaryline(const tally& counts, double seconds, int stopsignal);

// Takes the records done, the records found so far and the seconds since the
// start; gives the text of the progress line (no line end).
std::string progressline(std::uint64_t done, std::uint64_t found, double seconds);
