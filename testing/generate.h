// Seeded generators of records for benchmarks and the whole-process script.
// The same seed always gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A 19-line game: header, four setup stones, `moves` moves with a comment on
// about one in eight and a short side variation every fifty moves.
std::string typicalgame(std::uint32_t seed, int moves);

// A game whose every move carries a long comment with escaped brackets.
std::string commentheavy(std::uint32_t seed, int moves);

// A main line of a few moves followed by `variations` later siblings at
// one branch, each a few moves long with a nested branch of its own.
std::string variationtree(std::uint32_t seed, std::size_t variations);

// A record whose moves are each wrapped one level deeper, `depth` levels.
std::string nestedrecord(std::uint32_t seed, std::size_t depth);

// A variation tree of about `bytes` bytes.
std::string sizedtree(std::uint32_t seed, std::size_t bytes);

// A record of about `bytes` bytes of the given shape: 0 typical game,
// 1 comment-heavy game, 2 variation tree, 3 nested record.
std::string sizedrecord(int shape, std::uint32_t seed, std::size_t bytes);

// Takes a seed, a board's lines and a number of moves; gives that many moves
// (two bytes each, [255, 255] a pass) that replaygame takes as legal from an
// empty board, Black first: random points, now and then a pass, each kept
// only when legal. Fewer when no legal point is found.
std::vector<unsigned char> legalgame(std::uint32_t seed, int lines, int moves);
