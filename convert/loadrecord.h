#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "convert/convertrecord.h"

// The most bytes of a record that are loaded: a record with more before its
// end (or, unless it is loaded raw, its first 0xFF) is refused.
inline constexpr std::size_t maxrecord = std::size_t{1} << 30;

// The error of a regular file found longer than its size when it was opened
// (it grew while it was read): no errno says that.
inline constexpr int filechanged = -1;

// Takes a count of a record's bytes; gives what loading that many costs: the
// marked text (the bytes, one byte more and the end marker) and the room of
// the output (outputbound), all the memory that grows with the record; never 0.
constexpr std::uint64_t loadcharge(std::uint64_t bytes) { return bytes + 2 + outputbound(bytes); }

// Called before the buffer of a record being loaded is had, and before each
// time it grows, with the record's bytes it will hold (its size less the
// marker and the byte more); may wait.
using loadgrowth = std::function<void(std::size_t bytes)>;

// A record's loaded marked text.
struct loadedbytes {
  std::unique_ptr<unsigned char[]> text;  // the buffer, when error is 0
  std::size_t length = 0;                 // the marked text's length, marker included
  int error = 0;                          // 0, or why it was not loaded
};

// Takes an open descriptor in blocking mode, the size it is expected to
// have (a regular file's st_size, 0 when unknown: it sizes the first
// allocation, and a short read that completes it ends the reading), the
// most bytes to load, whether the expected size is exact, the hook and whether
// it is loaded raw; reads it to its first 0xFF, upper-cases a to z and
// appends the end marker; raw, it reads it to its end and appends the marker
// to the bytes as read, any 0xFF among them (for the pack, which cuts each
// game at its own). Gives the text; or no text and EFBIG when more than
// `most` bytes come first, ENOMEM when the buffer cannot be had, or the
// errno of a failed read (reading a directory reads as empty). Never holds
// much more than `most` bytes of buffer at a time. When exact, it reads at
// most one byte more than expected, and a byte past expected (before any
// 0xFF, unless raw) gives filechanged. grow, when given, is called before
// each buffer is had (see loadgrowth). touchers threads may touch a large
// buffer's pages before the bytes come (hugebuffer).
loadedbytes loadrecord(int fd, std::size_t expected, std::size_t most, bool exact = false,
                       const loadgrowth& grow = {}, bool raw = false, unsigned touchers = 1);

// Reads up to a count of bytes into a buffer; gives how many came, 0 at the
// end, or an errno negated.
using bytereader = std::function<std::ptrdiff_t(unsigned char* into, std::size_t most)>;

// Takes what reads the bytes, the sizes, the hook and whether it is loaded
// raw as loadrecord does; loads them as loadrecord loads a file's (which it
// does through this), the reader's negated errno given as the error.
loadedbytes loadfrom(const bytereader& read, std::size_t expected, std::size_t most,
                     bool exact = false, const loadgrowth& grow = {}, bool raw = false,
                     unsigned touchers = 1);

// Takes bytes just read and their count; gives how many bytes come before
// the first 0xFF (all when none), where loading them stops.
std::size_t findstop(const unsigned char* chunk, std::size_t n);

// Takes bytes just read and their count; upper-cases a to z in place up to
// the first 0xFF and gives how many bytes come before it (all when none).
std::size_t loadchunk(unsigned char* chunk, std::size_t n);
