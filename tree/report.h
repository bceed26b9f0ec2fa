// What sgfnum-tree says about records: the escaped paths, the report's lines,
// the messages (all made by makemessage), the summary and the progress line.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "convert/outcome.h"

// Takes a path (or any text of a message); gives it as valid UTF-8 on one
// line, every byte recoverable: backslash, tab and newline as \\, \t and
// \n; every other control character (C0 below 0x20, DEL, and C1, U+0080 to
// U+009F) and every byte that is not part of valid UTF-8 as \xHH, each byte
// of it (C1's U+009B as \xc2\x9b); any other valid UTF-8 as it is.
std::string escapepath(std::string_view path);

// Takes the text of a message about a record or a failure, paths unescaped;
// gives its line: "sgfnum-tree: ", the text escaped (see escapepath) and a
// line feed. Every message sgfnum-tree prints but the summary and the
// progress line is made here.
std::string makemessage(std::string_view text);

// Takes a record's path as the messages show it, its output path, what
// became of it and, for a game of the pack, what its replay found; gives its
// line of the report: the escaped path, the outcome's word, the reason for a
// failure or else the findings, escaped, and the escaped output path for a
// record converted or unchanged (nothing for the others), separated by tabs
// and closed by a line feed.
std::string reportline(std::string_view path, std::string_view outputpath,
                       const fileoutcome& result, std::string_view findings = {});

// Takes a record's path, its output path and what became of it; gives the
// message line for it ("sgfnum-tree: PATH: REASON" and a line feed, see
// makemessage; the outcome's own reason when it has one), or "" for a record
// that converted or was left unchanged.
std::string messageline(std::string_view path, std::string_view outputpath,
                        const fileoutcome& result);

// Takes a path and a reason; gives the message line "sgfnum-tree: PATH:
// REASON" and a line feed (see makemessage).
std::string failureline(std::string_view path, std::string_view reason);

// The reason given for an archive's member whose name would climb out of
// its folder.
inline constexpr std::string_view unsafemember = "unsafe member name";

// The first line of the report.
inline constexpr std::string_view reportheader = "path\toutcome\tdetail\toutput\n";

// Takes a count; gives it in decimal with commas between groups of three.
std::string withcommas(std::uint64_t count);

// The counts of a run.
struct tally {
  // Records by what became of them, at countslot: converted ones not
  // counting unchanged ones, unopened ones under unreadable. With --pack,
  // games instead: every game of each record, and a record that could not
  // be loaded as one.
  std::array<std::uint64_t, outcomecount> records{};
  std::uint64_t unsearched = 0;      // folders that could not be searched
  std::uint64_t unreadarchives = 0;  // archives that could not be read to their end
  bool games = false;                // the counts are of games (--pack)
  std::uint64_t examined = 0;        // with --pack: the records examined
  std::uint64_t several = 0;         // without --pack: records holding two or more game trees
  std::uint64_t illegal = 0;         // with --pack: games with an illegal move or setup
  std::uint64_t duplicates = 0;      // with --pack: games of the same points as an earlier one
  std::uint64_t cut = 0;             // with --pack: games whose bytes were cut at a 0xFF
};

// Takes the counts, the seconds the run took and the signal that stopped it
// (0 for none); gives the summary line, closed by a line feed: plain decimal
// integers whatever the locale, and the report's words for the outcomes;
// "N records: " or, with --pack, "N games from R records: ", the counts (with
// --pack, then ", N with an illegal move, N duplicates" and, when some
// were, ", N cut at 0xFF"), and "; N records
// held several games (--pack converts them all)" when some did.
std::string summaryline(const tally& counts, double seconds, int stopsignal);

// Takes the records done, the records found so far and the seconds since the
// start; gives the text of the progress line (no line end).
std::string progressline(std::uint64_t done, std::uint64_t found, double seconds);
