// A game replayed on a board under the rules of Go (simple ko, no superko,
// suicide illegal): which of its moves are legal, why the first one that is
// not fails, and which stones each move takes. No I/O: points in, findings out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// A point is its two bytes: the column's letter, then the row's, 'A' for the
// first line; a pass among the moves is [255, 255].

// Why a move, or the setup, is illegal; the values are those the pack stores.
enum class illegalkind : std::int8_t {
  none = 0,      // every move is legal
  occupied = 1,  // the move's point holds a stone
  offboard = 2,  // a byte of the move lies outside 'A' ... 'A' + size - 1
  suicide = 3,   // the move's own group is left without a liberty
  ko = 4,        // the move retakes a ko at once
  setup = 5,     // a setup stone lies off the board or on another
};

// What a replay found: how many moves from the first are legal, and the kind
// of the one at that index when not all are.
struct replayresult {
  std::int32_t legal = 0;
  illegalkind illegal = illegalkind::none;
};

// The stones a game's moves took, in move order, each move's in ascending
// order of their two bytes (column byte, then row byte).
struct capturelist {
  std::vector<unsigned char> points;  // two bytes a stone
  std::vector<std::int32_t> moves;    // for each stone, the index of the move that took it
};

// The game to replay: its board and the points of its setup and its moves.
struct gamerecord {
  int lines = 19;                        // the board's lines, 1 to 25
  int first = 0;                         // who moves first: 0 Black, 1 White
  std::span<const unsigned char> black;  // Black's setup stones, two bytes each
  std::span<const unsigned char> white;  // White's setup stones, two bytes each
  std::span<const unsigned char> moves;  // the moves, two bytes each, a pass [255, 255]
};

// Takes a game and where its captures go; places Black's setup stones, then
// White's, then plays the moves alternately from the first player, and
// appends every stone each legal move takes to captures (their move indices
// counted from 0). Gives the number of legal moves before the first illegal
// one, and its kind; a setup that is illegal gives 0 legal moves, kind setup,
// and adds nothing. The work is bounded by the moves times the board's
// points, and nothing recurses.
replayresult replaygame(const gamerecord& game, capturelist& captures);
