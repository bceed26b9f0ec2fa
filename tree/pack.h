// The pack: every game of every record of a run as NumPy arrays in one .npz
// file (a zip of .npy files, stored, little-endian, C order), ordered by
// record path and game number whatever order the records came in.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convertgame.h"
#include "facts/getroot.h"
#include "tree/finalfile.h"

// One game's row: its record, its number there, its codes and root facts,
// and where its points lie in the rows' points: Black's setup stones, then
// White's, then the moves, two bytes each.
struct packgame {
  std::size_t record = 0;  // index into packrows::records
  std::int32_t game = 0;   // from 0 within the record
  gamecodes codes;
  rootfacts root;
  std::size_t points = 0;
};

// One record: its path in packrows::paths and its games, which follow one
// another in packrows::games.
struct packentry {
  std::size_t path = 0;
  std::size_t pathlength = 0;
  std::size_t firstgame = 0;
  std::size_t games = 0;
};

// The rows gathered so far, by one worker or by all.
struct packrows {
  std::string paths;
  std::vector<packentry> records;
  std::vector<packgame> games;
  std::vector<unsigned char> points;
};

// Takes the rows, a record's path, its loaded marked text (which the chain
// rewrites) and the board-size code of a game with no SZ[ (0: none, see
// convertgame); adds the record and one row per game: each game tree of a
// record of two or more, converted as a record of its own bytes, else the
// whole text. Gives the number of games added, the last rows of rows.games.
// When memory runs out (std::bad_alloc) the rows are left as they were.
std::size_t packrecord(packrows& rows, std::string_view path, std::span<unsigned char> text,
                       int defaultsize = 0);

// Takes the rows of every worker, a descriptor open for writing and the size
// from which a zip field takes its 64-bit form (0xFFFFFFFF; smaller only to
// test that form); writes the whole pack there, every write checked. Gives 0,
// EOVERFLOW for more records or games than an int32 counts, or the errno of
// the failed write.
int writepackto(int fd, std::span<const packrows> parts, std::uint64_t zip64from = 0xFFFFFFFF);

// Takes an open finalfile (see openfinal) and the rows of every worker;
// writes the whole pack into it and gives it its name, so that the path
// holds at every instant nothing, the old bytes or the whole pack (a FIFO or
// a device is written through). Gives 0 or the errno of the first failure
// (the temporary file then removed), EOVERFLOW as writepackto.
int finishpack(finalfile& out, std::span<const packrows> parts);

// Takes the rows of every worker, the pack's path and the mode of a new
// file; opens the path as a finalfile and writes the pack (see finishpack).
// Gives 0 or the errno of the first failure.
int writepack(std::span<const packrows> parts, const std::string& path, mode_t mode);
