#include "rules/replay.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

constexpr unsigned char passbyte = 255;
constexpr int mostlines = 25;
constexpr int stride = mostlines + 2;
constexpr int cellcount = stride * stride;

enum : unsigned char { empty = 0, black = 1, white = 2, edge = 3 };

// The board with a frame of edge cells around it, so that a neighbour is
// always one step away in the array and never needs a bounds test.
struct board {
  explicit board(int size) : lines(size) {
    cells.fill(edge);
    for (int row = 0; row < size; ++row)
      for (int column = 0; column < size; ++column)
        cells[static_cast<std::size_t>(cellof(column, row))] = empty;
  }

  static constexpr int cellof(int column, int row) { return (row + 1) * stride + column + 1; }

  int lines;
  std::array<unsigned char, cellcount> cells{};
  // Cells seen by the current search are marked with its number, so that no
  // search has to clear the marks of the one before.
  std::array<std::uint32_t, cellcount> seen{};
  std::uint32_t search = 0;
  std::array<int, cellcount> stack{};
};

constexpr std::array<int, 4> steps{1, -1, stride, -stride};

// Takes a board and a two-byte point; gives its cell, or -1 off the board.
int cellat(const board& b, unsigned char column, unsigned char row) {
  const unsigned c = static_cast<unsigned>(column) - 'A';
  const unsigned r = static_cast<unsigned>(row) - 'A';
  if (c >= static_cast<unsigned>(b.lines) || r >= static_cast<unsigned>(b.lines)) return -1;
  return board::cellof(static_cast<int>(c), static_cast<int>(r));
}

// Takes a board and a stone's cell; gives whether its group has a liberty,
// stopping at the first one found.
bool hasliberty(board& b, int from) {
  const unsigned char colour = b.cells[static_cast<std::size_t>(from)];
  const std::uint32_t mark = ++b.search;
  int top = 0;
  b.stack[0] = from;
  b.seen[static_cast<std::size_t>(from)] = mark;
  ++top;
  while (top > 0) {
    const int at = b.stack[static_cast<std::size_t>(--top)];
    for (const int step : steps) {
      const auto next = static_cast<std::size_t>(at + step);
      if (b.cells[next] == empty) return true;
      if (b.cells[next] == colour && b.seen[next] != mark) {
        b.seen[next] = mark;
        b.stack[static_cast<std::size_t>(top++)] = static_cast<int>(next);
      }
    }
  }
  return false;
}

// Takes a board, a stone's cell and where the points go; removes its group
// and appends each removed stone's two bytes. Gives how many it removed.
int removegroup(board& b, int from, std::vector<unsigned char>& points) {
  const unsigned char colour = b.cells[static_cast<std::size_t>(from)];
  int top = 0;
  int removed = 0;
  b.stack[static_cast<std::size_t>(top++)] = from;
  b.cells[static_cast<std::size_t>(from)] = empty;
  while (top > 0) {
    const int at = b.stack[static_cast<std::size_t>(--top)];
    ++removed;
    points.push_back(static_cast<unsigned char>('A' + at % stride - 1));
    points.push_back(static_cast<unsigned char>('A' + at / stride - 1));
    for (const int step : steps) {
      const auto next = static_cast<std::size_t>(at + step);
      if (b.cells[next] == colour) {
        b.cells[next] = empty;
        b.stack[static_cast<std::size_t>(top++)] = static_cast<int>(next);
      }
    }
  }
  return removed;
}

// Takes a board and the stones of one colour, two bytes each; places them.
// Gives false when one lies off the board or on a stone.
bool placesetup(board& b, std::span<const unsigned char> points, unsigned char colour) {
  for (std::size_t k = 0; k + 1 < points.size(); k += 2) {
    const int cell = cellat(b, points[k], points[k + 1]);
    if (cell < 0 || b.cells[static_cast<std::size_t>(cell)] != empty) return false;
    b.cells[static_cast<std::size_t>(cell)] = colour;
  }
  return true;
}

// Takes the two-byte points from an offset on; sorts them by column byte,
// then row byte.
void sortpoints(std::vector<unsigned char>& points, std::size_t from) {
  const std::size_t count = (points.size() - from) / 2;
  if (count < 2) return;
  std::vector<std::uint16_t> keys(count);
  for (std::size_t k = 0; k < count; ++k)
    keys[k] = static_cast<std::uint16_t>(points[from + 2 * k] << 8 | points[from + 2 * k + 1]);
  std::sort(keys.begin(), keys.end());
  for (std::size_t k = 0; k < count; ++k) {
    points[from + 2 * k] = static_cast<unsigned char>(keys[k] >> 8);
    points[from + 2 * k + 1] = static_cast<unsigned char>(keys[k]);
  }
}

}  // namespace

replayresult replaygame(const gamerecord& game, capturelist& captures) {
  replayresult result;
  // A board of no line, or of more than the letters name, has no point on it.
  board b(game.lines >= 1 && game.lines <= mostlines ? game.lines : 0);
  if (!placesetup(b, game.black, black) || !placesetup(b, game.white, white)) {
    result.illegal = illegalkind::setup;
    return result;
  }
  unsigned char colour = game.first == 1 ? white : black;
  int kocell = -1;
  const std::size_t count = game.moves.size() / 2;
  for (std::size_t move = 0; move < count; ++move, colour = colour == black ? white : black) {
    const unsigned char column = game.moves[2 * move];
    const unsigned char row = game.moves[2 * move + 1];
    if (column == passbyte && row == passbyte) {
      kocell = -1;
      ++result.legal;
      continue;
    }
    const int cell = cellat(b, column, row);
    if (cell < 0) {
      result.illegal = illegalkind::offboard;
      return result;
    }
    const auto at = static_cast<std::size_t>(cell);
    if (b.cells[at] != empty) {
      result.illegal = illegalkind::occupied;
      return result;
    }
    if (cell == kocell) {
      result.illegal = illegalkind::ko;
      return result;
    }
    b.cells[at] = colour;
    const unsigned char other = colour == black ? white : black;
    const std::size_t before = captures.points.size();
    int taken = 0;
    for (const int step : steps) {
      const int next = cell + step;
      if (b.cells[static_cast<std::size_t>(next)] == other && !hasliberty(b, next))
        taken += removegroup(b, next, captures.points);
    }
    if (taken == 0 && !hasliberty(b, cell)) {
      b.cells[at] = empty;
      result.illegal = illegalkind::suicide;
      return result;
    }
    sortpoints(captures.points, before);
    captures.moves.insert(captures.moves.end(), static_cast<std::size_t>(taken),
                          static_cast<std::int32_t>(move));
    // A single stone that took a single stone and has only that point for
    // its liberty could be taken back at once: the next move may not.
    kocell = -1;
    if (taken == 1) {
      int liberties = 0;
      bool alone = true;
      for (const int step : steps) {
        const unsigned char next = b.cells[static_cast<std::size_t>(cell + step)];
        liberties += next == empty;
        alone = alone && next != colour;
      }
      if (alone && liberties == 1)
        kocell = board::cellof(captures.points[before] - 'A', captures.points[before + 1] - 'A');
    }
    ++result.legal;
  }
  return result;
}
