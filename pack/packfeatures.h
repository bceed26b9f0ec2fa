// Training positions of a pack: for each position (the one before a legal
// move of a converted game), its board planes with their history, the move
// that follows and the game's result for the player to move. No I/O; every
// index into the arrays is checked, as in buildboard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pack/packposition.h"

// Takes the arrays and fills starts with G+1 numbers: game g's positions are
// starts[g] to starts[g+1], one before each legal move of a converted game.
// Gives "" or what is wrong (legal moves below 0 or past the game's moves).
std::string countpositions(const packgames& pack, std::vector<std::int64_t>& starts);

// The history a position's planes may hold, and the symmetries of the square.
constexpr int mosthistory = 8;
constexpr int symmetries = 8;

// Takes a board's lines and a symmetry (0 to 7); gives the point (row ·
// lines + column) each point maps to: first bit 2 swaps row and column,
// then bit 0 turns row r into lines−1−r, then bit 1 column c into lines−1−c.
std::vector<std::uint16_t> mapofsymmetry(int lines, int symmetry);

// What features found wrong, at the first position (in the order asked)
// where it did.
struct featurefault {
  enum class kind { none, outside, size, damaged } what = kind::none;
  std::size_t at = 0;  // the position's place in the order asked
  std::string why;     // what is wrong, to be said after the position
};

// What to build: position numbers and their games (linesofpositions), one
// symmetry (0 to 7) for all or one a position (each, when not empty), the
// planes' history (1 to mosthistory), the threads that share the work and
// whether the wider blocks may be used (the same outputs either way).
struct featureask {
  std::span<const std::int64_t> positions;
  std::span<const std::uint64_t> games;
  std::span<const std::uint8_t> each;
  int symmetry = 0;
  int history = mosthistory;
  unsigned threads = 1;
  bool wide = true;  // blocks of 32 bytes where the processor has them; else of 16
};

// Where the features go, for N positions on boards of S lines: x of
// N · (2·history+1) · S · S bytes, policy and value of N.
struct featureout {
  std::span<std::uint8_t> x;
  std::span<std::int16_t> policy;
  std::span<std::int8_t> value;
};

// Takes the arrays, their position starts (countpositions), position
// numbers and the threads that share the work; fills games with each one's
// game and gives their board lines (0 when none are asked), or 0 and the
// first fault in the order asked: a position outside 0 to the last, or of a
// board size other than the first position's, found before anything is
// built (lines says how big the outputs must be).
int linesofpositions(const packgames& pack, std::span<const std::int64_t> starts,
                     std::span<const std::int64_t> positions, std::vector<std::uint64_t>& games,
                     featurefault& fault, unsigned threads = 1);

// Takes the arrays, their position starts, what is asked (positions all of
// `lines`, as linesofpositions found) and outputs of that size; fills, for
// each position i before move k of game g: planes 2h and 2h+1 for h below
// the history with the stones of the player to move at i, then the other
// player's, as they stood before move k−h (zeros when k−h < 0), the last
// plane all ones when Black is to move; the policy row · S + column of move
// k (S · S for a pass) and the value +1 when the player to move won, −1 when
// they lost, else 0; each mapped by its symmetry. Gives the first fault of a
// damaged pack (that position's outputs then unspecified), or none.
featurefault buildfeatures(const packgames& pack, std::span<const std::int64_t> starts,
                           const featureask& ask, int lines, const featureout& out);
