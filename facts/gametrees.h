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
// loading reads a file); gives its games: with two or more game trees, each
// tree's bytes from its '(' to the ')' that closes it (a last tree left open
// runs to the end), in order; with fewer, one range over all the bytes
// before the first 0xFF (for a loaded text, the text without its marker).
// Trees are told outside property values, where '\' escapes the next byte.
std::vector<byterange> getgametrees(std::span<const unsigned char> text);

// Takes a record's bytes or loaded text as above; true when it holds two or
// more game trees. Stops at the second tree's '('.
bool isseveralgames(std::span<const unsigned char> text);
