// A position of a pack's game, built from the arrays where they lie: its
// setup stones, then its moves before a ply, each move's captures taken off
// after it. No I/O, and every index into the arrays is checked, so that a
// damaged pack gives a reason, never a read outside its arrays.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "pack/packfile.h"

// One array of a pack as bytes, little-endian, of items of `width` bytes
// (pairs of points are items of width 2); need not be aligned.
struct packbytes {
  const unsigned char* at = nullptr;
  std::uint64_t count = 0;  // items
  int width = 1;

  // Takes an item's index, below count; gives it, sign-extended from width.
  std::int64_t get(std::uint64_t index) const {
    const unsigned char* item = at + index * static_cast<std::uint64_t>(width);
    if constexpr (std::endian::native == std::endian::little) {
      switch (width) {
        case 1: return static_cast<std::int8_t>(*item);
        case 2: return load<std::int16_t>(item);
        case 4: return load<std::int32_t>(item);
        case 8: return load<std::int64_t>(item);
        default: break;
      }
    }
    return getany(item);
  }

 private:
  template <class integer>
  static std::int64_t load(const unsigned char* item) {
    integer value;
    std::memcpy(&value, item, sizeof value);
    return value;
  }
  // Takes an item; gives it read byte by byte, sign-extended from width.
  std::int64_t getany(const unsigned char* item) const;
};

// The arrays a position is built from.
struct packgames {
  packbytes size, first, outcome, legal, winner;
  packbytes movestart, blackstart, whitestart, capturestart;
  packbytes moves, black, white, capturepoints;  // two bytes an item
  packbytes capturemove;
};

// Takes a game's starts array (G+1 items) and the array they index; gives
// true and the game's first item and the one past its last when they lie in
// order inside it, else false. Inline: the training features gather it for
// every position.
inline bool rangeofgame(const packbytes& starts, const packbytes& items, std::uint64_t game,
                        std::uint64_t& from, std::uint64_t& to) {
  if (game + 1 >= starts.count) return false;
  const std::int64_t first = starts.get(game), last = starts.get(game + 1);
  if (first < 0 || last < first || static_cast<std::uint64_t>(last) > items.count) return false;
  from = static_cast<std::uint64_t>(first);
  to = static_cast<std::uint64_t>(last);
  return true;
}

// Takes a game's board-size code; gives its lines (9, 13, 19), or 0.
int linesof(std::int64_t sizecode);

// Takes the arrays, a game, a ply (0 to its legal moves) and a board of
// lines × lines cells, row by row (a point's second byte is its row, its
// first its column, 'A' the first); fills it with the position before move
// ply: 0 empty, 1 Black, 2 White. Gives "" or what is wrong: a game or ply
// out of range ("game ... out of range", "ply ... out of range"), a game
// refused, or arrays that do not hold together.
std::string buildboard(const packgames& pack, std::uint64_t game, std::int64_t ply,
                       std::span<std::int8_t> board);

// Takes a pack's index and its file's bytes; fills the arrays positions are
// built from (size's count is the games), and gives "" when every array a
// pack holds is there, of its type, one row a game (or a game and one more)
// where it should be and of pairs where it should be; else what is wrong.
std::string getpackgames(const packindex& index, std::span<const unsigned char> file,
                         packgames& games);
