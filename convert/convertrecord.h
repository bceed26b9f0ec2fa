#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "convert/outcome.h"

// The bytes of an output file's tags and codes: the four tags, the size code
// and the first-player code, each line with its CR LF.
inline constexpr std::size_t headerbytes = 18;

// Takes a record's size in bytes; gives the most bytes that its output file,
// and the room convertrecord reserves for it, can take: twice the record and
// the tags and codes, and 3 for rounding (setup stones take at most twice the
// bytes before the first move, and moves at most a third more than theirs).
constexpr std::size_t outputbound(std::size_t recordbytes) {
  return 2 * recordbytes + headerbytes + 3;
}

// Takes the loaded marked text, which every stage rewrites in place (its
// bytes are left unspecified); on success gives converted with the whole
// output file's bytes in output, else the refusal (boardsize, firstmove or
// movelist) and an empty output. The output's room is reserved once, at most outputbound of the
// record's size, so it never reallocates; nothing else grows with the
// record. A text with no "SZ[" at all takes the board-size code defaultsize
// (0: refused). Prints nothing.
outcome convertrecord(std::span<unsigned char> text, std::string& output, int defaultsize = 0);
