// One game converted into numbers rather than an output file's lines: the
// codes and points that convertrecord writes, for outputs that hold them as
// arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// What became of one game, as its codes: 0 converted, 1 refused for the
// board size, 2 for the first move, 3 for the move list.
struct gamecodes {
  std::int8_t size = 0;     // the board-size code, 0 when refused for it
  std::int8_t first = -1;   // the first-player code, -1 when no move is found
  std::int8_t outcome = 0;  // 0 converted, 1 board size, 2 first move, 3 move list
  std::size_t black = 0;    // Black's setup stones appended
  std::size_t white = 0;    // White's setup stones appended
  std::size_t moves = 0;    // moves appended
};

// How a game's points are read: exactly as the .csv writes them, or as the
// pack keeps them: every setup stone of every AB and AW before the first move
// (getsetuplist), and a move [TT] a pass, as SGF has it on boards of 19 lines
// or fewer (the only ones converted).
enum class pointreading { csv, pack };

// Takes a game's loaded marked text, which the chain rewrites in place as in
// convertrecord, and a byte vector; runs the same chain and, for a converted
// game, appends Black's setup stones, then White's, then the moves, two
// bytes a point (0xFF 0xFF a pass), exactly the points of convertrecord's
// output; a refused game appends nothing. The first-player code is read even
// when the size refuses the game. A text with no "SZ[" takes the board-size
// code defaultsize (0: none, refused), as convertrecord does. With
// pointreading::pack, the points are read as the pack reads them instead
// (the codes are the same). Prints nothing.
gamecodes convertgame(std::span<unsigned char> text, std::vector<unsigned char>& points,
                      int defaultsize = 0, pointreading reading = pointreading::csv);
