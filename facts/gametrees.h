// The game trees of a record: a record may hold several games one after
// another, each a tree in parentheses of its own.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

// Where one game's bytes lie in a record: start and length.
struct byterange {
  std::size_t start = 0;
  std::size_t length = 0;
};

// Takes a record's bytes or its loaded text (read up to the first 0xFF, as
// loading reads a file) and whether they are whole: a raw record's bytes
// with no marker, where 0xFF is a byte like any other and the scan runs to
// their end; gives its games: with two or more game trees, each tree's
// bytes from its '(' to the ')' that closes it (a last tree left open runs
// to the end), in order; with fewer, one range over all the bytes before
// the first 0xFF (for a loaded text, the text without its marker; whole,
// all the bytes). Trees are told outside property values, where '\'
// escapes the next byte.
std::vector<byterange> getgametrees(std::span<const unsigned char> text, bool whole = false);

// Takes a record's bytes or loaded text holding two or more game trees,
// where to go on from (0 at first), how many trees to give at most and
// whether they are whole; gives the next trees as getgametrees gives them,
// setting from past the last, and none once all are given: a record's trees
// a batch at a time.
std::vector<byterange> getsomegametrees(std::span<const unsigned char> text, std::size_t& from,
                                        std::size_t most, bool whole = false);

// Takes a record's bytes or loaded text and whether they are whole, as
// above; true when it holds two or more game trees. Stops at the second
// tree's '('.
bool isseveralgames(std::span<const unsigned char> text, bool whole = false);
