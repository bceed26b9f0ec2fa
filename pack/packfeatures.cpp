#include "pack/packfeatures.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>

#include "convert/runparts.h"

std::string countpositions(const packgames& pack, std::vector<std::int64_t>& starts) {
  starts.assign(1, 0);
  starts.reserve(static_cast<std::size_t>(pack.size.count) + 1);
  std::int64_t total = 0;
  for (std::uint64_t g = 0; g < pack.size.count; ++g) {
    if (pack.outcome.get(g) == 0) {
      const std::int64_t legal = pack.legal.get(g);
      std::uint64_t from = 0, to = 0;
      if (legal < 0) return "legal_moves below 0 at game " + std::to_string(g);
      if (!rangeofgame(pack.movestart, pack.moves, g, from, to) ||
          static_cast<std::uint64_t>(legal) > to - from)
        return "legal_moves past the moves at game " + std::to_string(g);
      total += legal;
    }
    starts.push_back(total);
  }
  return "";
}

std::vector<std::uint16_t> mapofsymmetry(int lines, int symmetry) {
  std::vector<std::uint16_t> map(static_cast<std::size_t>(lines * lines));
  for (int r = 0; r < lines; ++r)
    for (int c = 0; c < lines; ++c) {
      int row = r, column = c;
      if ((symmetry & 4) != 0) std::swap(row, column);
      if ((symmetry & 1) != 0) row = lines - 1 - row;
      if ((symmetry & 2) != 0) column = lines - 1 - column;
      map[static_cast<std::size_t>(r * lines + c)] =
          static_cast<std::uint16_t>(row * lines + column);
    }
  return map;
}

namespace {

// Takes the position starts and a position number below the last; gives its
// game: the last whose start is at or below it (games without positions
// share their start with the next).
std::uint64_t gameofposition(std::span<const std::int64_t> starts, std::int64_t position) {
  // Without branches: the halves' choice is a conditional move, not a guess.
  const std::int64_t* base = starts.data();
  for (std::size_t n = starts.size(); n > 1;) {
    const std::size_t half = n / 2;
    base = base[half] <= position ? base + half : base;
    n -= half;
  }
  return static_cast<std::uint64_t>(base - starts.data());
}

// One position's build: the board, in the symmetry's orientation, as its
// moves are played.
struct positionbuild {
  const packgames& pack;
  int lines = 0;
  std::size_t points = 0;  // lines · lines
  const std::uint16_t* map = nullptr;
  std::vector<std::int8_t>& board;

  // Takes a pair of point bytes; gives the mapped cell, or points when off
  // the board.
  std::size_t cellof(const unsigned char* pair) const {
    const unsigned column = pair[0] - unsigned{'A'}, row = pair[1] - unsigned{'A'};
    if (column >= static_cast<unsigned>(lines) || row >= static_cast<unsigned>(lines))
      return points;
    return map[row * static_cast<unsigned>(lines) + column];
  }

  // Takes a game's position and the outputs of one position; fills them, or
  // gives what is wrong.
  const char* build(std::uint64_t game, std::int64_t ply, int history, std::uint8_t* x,
                    std::int16_t& policy, std::int8_t& value);
};

const char* positionbuild::build(std::uint64_t game, std::int64_t ply, int history, std::uint8_t* x,
                                 std::int16_t& policy, std::int8_t& value) {
  std::uint64_t blackfrom = 0, blackto = 0, whitefrom = 0, whiteto = 0;
  std::uint64_t movefrom = 0, moveto = 0, taken = 0, takento = 0;
  if (!rangeofgame(pack.blackstart, pack.black, game, blackfrom, blackto) ||
      !rangeofgame(pack.whitestart, pack.white, game, whitefrom, whiteto))
    return "setup starts do not hold together";
  if (!rangeofgame(pack.movestart, pack.moves, game, movefrom, moveto) ||
      static_cast<std::uint64_t>(ply) >= moveto - movefrom)
    return "move starts do not hold together";
  if (!rangeofgame(pack.capturestart, pack.capturepoints, game, taken, takento) ||
      takento > pack.capturemove.count)
    return "capture starts do not hold together";
  std::fill(board.begin(), board.end(), std::int8_t{0});
  for (std::uint64_t k = blackfrom; k < blackto; ++k) {
    const std::size_t cell = cellof(pack.black.at + 2 * k);
    if (cell == points) return "a setup stone lies off the board";
    board[cell] = 1;
  }
  for (std::uint64_t k = whitefrom; k < whiteto; ++k) {
    const std::size_t cell = cellof(pack.white.at + 2 * k);
    if (cell == points) return "a setup stone lies off the board";
    board[cell] = 2;
  }
  const std::int8_t first = pack.first.get(game) == 1 ? 2 : 1;
  const auto colourof = [first](std::int64_t move) {
    return move % 2 == 0 ? first : static_cast<std::int8_t>(3 - first);
  };
  const std::int8_t mine = colourof(ply), theirs = static_cast<std::int8_t>(3 - mine);
  // The move that takes the next captured stone.
  constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
  std::int64_t nextby = taken < takento ? pack.capturemove.get(taken) : never;
  // Plays a move on the board and, when given, on a position's two planes.
  const auto play = [&](std::int64_t move, std::uint8_t* own) -> const char* {
    const unsigned char* pair = pack.moves.at + 2 * (movefrom + static_cast<std::uint64_t>(move));
    if (pair[0] != 255 || pair[1] != 255) {
      const std::size_t cell = cellof(pair);
      if (cell == points) return "a legal move lies off the board";
      const std::int8_t colour = colourof(move);
      board[cell] = colour;
      if (own != nullptr) {
        own[cell] = colour == mine;
        own[points + cell] = colour == theirs;
      }
    }
    for (; nextby <= move; nextby = ++taken < takento ? pack.capturemove.get(taken) : never) {
      if (nextby < move) continue;
      const std::size_t cell = cellof(pack.capturepoints.at + 2 * taken);
      if (cell == points) return "a captured stone lies off the board";
      board[cell] = 0;
      if (own != nullptr) own[cell] = own[points + cell] = 0;
    }
    return nullptr;
  };

  const std::int64_t oldest = std::max<std::int64_t>(0, ply - history + 1);
  {
    // The moves before the oldest position, on the board alone: most of a
    // position's work. Everything the loop reads is held in locals, so that
    // its stores into the board (bytes, which may alias anything reached
    // through a pointer) make nothing be read again.
    const unsigned char* const pairs = pack.moves.at + 2 * movefrom;
    const unsigned char* const takenpoints = pack.capturepoints.at;
    const unsigned char* const takenby = pack.capturemove.at;  // int32 each, checked so
    std::int8_t* const cells = board.data();
    const std::uint16_t* const cellmap = map;
    const auto side = static_cast<unsigned>(lines);
    std::uint64_t next = taken;
    std::int64_t by = nextby;
    std::int8_t colour = first;
    for (std::int64_t move = 0; move < oldest;
         ++move, colour = static_cast<std::int8_t>(3 - colour)) {
      const unsigned char* pair = pairs + 2 * move;
      const unsigned column = pair[0] - unsigned{'A'}, row = pair[1] - unsigned{'A'};
      if (column < side && row < side)
        cells[cellmap[row * side + column]] = colour;
      else if (pair[0] != 255 || pair[1] != 255)
        return "a legal move lies off the board";
      while (by <= move) {
        if (by == move) {
          const unsigned char* point = takenpoints + 2 * next;
          const unsigned tc = point[0] - unsigned{'A'}, tr = point[1] - unsigned{'A'};
          if (tc >= side || tr >= side) return "a captured stone lies off the board";
          cells[cellmap[tr * side + tc]] = 0;
        }
        std::int32_t following = 0;
        if (++next < takento) std::memcpy(&following, takenby + 4 * next, 4);
        by = next < takento ? following : never;
      }
    }
    taken = next;
    nextby = by;
  }
  // Planes of positions before the game's start are empty.
  for (std::int64_t h = ply + 1; h < history; ++h)
    std::memset(x + static_cast<std::size_t>(2 * h) * points, 0, 2 * points);
  // The oldest position's planes from the board; each newer one a copy of
  // the one before with its move played on it.
  std::uint8_t* planes = x + static_cast<std::size_t>(2 * (ply - oldest)) * points;
  const std::int8_t* cells = board.data();
  for (std::size_t q = 0; q < points; ++q) {
    planes[q] = cells[q] == mine;
    planes[points + q] = cells[q] == theirs;
  }
  for (std::int64_t at = oldest; at < ply; ++at) {
    std::uint8_t* newer = planes - 2 * points;
    std::memcpy(newer, planes, 2 * points);
    if (const char* why = play(at, newer)) return why;
    planes = newer;
  }
  std::memset(x + static_cast<std::size_t>(2 * history) * points, mine == 1 ? 1 : 0, points);

  const unsigned char* next = pack.moves.at + 2 * (movefrom + static_cast<std::uint64_t>(ply));
  if (next[0] == 255 && next[1] == 255) {
    policy = static_cast<std::int16_t>(points);
  } else {
    const std::size_t cell = cellof(next);
    if (cell == points) return "a legal move lies off the board";
    policy = static_cast<std::int16_t>(cell);
  }
  const std::int64_t winner = pack.winner.get(game);
  value = winner == mine ? 1 : winner == theirs ? -1 : 0;
  return nullptr;
}

// Takes a count of items, threads and what to do with a block of them; runs
// it over every block on up to that many threads, the caller's among them.
// Each thread's work gets a scratch of its own, made by makescratch.
template <class scratchmaker, class each>
void sharework(std::size_t count, unsigned threads, std::size_t block,
               const scratchmaker& makescratch, const each& work) {
  std::atomic<std::size_t> next{0};
  const auto take = [&] {
    auto scratch = makescratch();
    for (std::size_t from; (from = next.fetch_add(block)) < count;)
      work(from, std::min(count, from + block), scratch);
  };
  runparts(static_cast<unsigned>(std::min<std::size_t>(threads, (count + block - 1) / block)),
           [&](unsigned) { take(); });
}

// Positions are built in blocks of this many, and the moves of a game are
// fetched this many positions before it is built.
constexpr std::size_t block = 64;
constexpr std::size_t ahead = 4;

// Takes the arrays and a game below their games; asks the processor to fetch
// the first of its moves and captures (a hint: nothing is read).
void fetchmoves(const packgames& pack, std::uint64_t game) {
  const auto fetch = [game](const packbytes& starts, const packbytes& items, int lines) {
    const std::int64_t first = starts.get(game);
    if (first < 0 || static_cast<std::uint64_t>(first) >= items.count) return;
    const unsigned char* at = items.at + static_cast<std::uint64_t>(first) * 2;
    for (int line = 0; line < lines; ++line) __builtin_prefetch(at + 64 * line);
  };
  fetch(pack.movestart, pack.moves, 4);
  fetch(pack.capturestart, pack.capturepoints, 1);
}

}  // namespace

int linesofpositions(const packgames& pack, std::span<const std::int64_t> starts,
                     std::span<const std::int64_t> positions, std::vector<std::uint64_t>& games,
                     featurefault& fault, unsigned threads) {
  fault = {};
  games.resize(positions.size());
  if (positions.empty()) return 0;
  const std::int64_t last = starts.empty() ? 0 : starts.back();
  const auto outside = [last](std::int64_t position) { return position < 0 || position >= last; };
  const auto saidoutside = [last](std::size_t n, std::int64_t position) {
    return featurefault{featurefault::kind::outside, n,
                        "position " + std::to_string(position) + " out of range (the pack holds " +
                            std::to_string(last) + ")"};
  };
  if (outside(positions[0])) {
    fault = saidoutside(0, positions[0]);
    return 0;
  }
  const std::uint64_t firstgame = gameofposition(starts, positions[0]);
  const std::int64_t firstsize = pack.size.get(firstgame);
  const int lines = linesof(firstsize);
  if (lines == 0) {
    fault = {featurefault::kind::damaged, 0,
             "game " + std::to_string(firstgame) + " has no board size"};
    return 0;
  }
  // Every other position on the threads, each block to its first fault; the
  // first of all in the order asked is told.
  std::mutex faulty;
  sharework(
      positions.size(), threads, 4096, [] { return 0; },
      [&](std::size_t from, std::size_t to, int&) {
        for (std::size_t n = from; n < to; ++n) {
          const std::int64_t position = positions[n];
          featurefault found;
          if (outside(position)) {
            found = saidoutside(n, position);
          } else {
            const std::uint64_t game = gameofposition(starts, position);
            games[n] = game;
            const std::int64_t size = pack.size.get(game);
            if (size == firstsize) continue;
            found = {featurefault::kind::size, n,
                     "position " + std::to_string(position) + " is of a board of " +
                         std::to_string(linesof(size)) + " lines, the first of " +
                         std::to_string(lines)};
          }
          const std::lock_guard<std::mutex> held(faulty);
          if (fault.what == featurefault::kind::none || n < fault.at) fault = std::move(found);
          return;
        }
      });
  return fault.what == featurefault::kind::none ? lines : 0;
}

featurefault buildfeatures(const packgames& pack, std::span<const std::int64_t> starts,
                           const featureask& ask, int lines, const featureout& out) {
  const std::size_t count = ask.positions.size();
  if (count == 0) return {};
  const std::size_t points = static_cast<std::size_t>(lines * lines);
  const std::size_t planes = static_cast<std::size_t>(2 * ask.history + 1);
  std::vector<std::vector<std::uint16_t>> maps;
  for (int s = 0; s < symmetries; ++s) maps.push_back(mapofsymmetry(lines, s));

  // A damaged pack's first fault in the order asked, whichever thread met it.
  std::mutex faulty;
  featurefault first;
  const auto newboard = [points] { return std::vector<std::int8_t>(points); };
  sharework(
      count, ask.threads, block, newboard,
      [&](std::size_t from, std::size_t to, std::vector<std::int8_t>& board) {
        // Each game's starts fetched now, its moves a few positions before it
        // is built.
        for (std::size_t n = from; n < to; ++n)
          for (const packbytes* array : {&pack.movestart, &pack.capturestart, &pack.blackstart})
            __builtin_prefetch(array->at + ask.games[n] * 8);
        for (std::size_t n = from; n < to; ++n) {
          if (n + ahead < to) fetchmoves(pack, ask.games[n + ahead]);
          const std::int64_t position = ask.positions[n];
          const std::uint64_t game = ask.games[n];
          const int symmetry = ask.each.empty() ? ask.symmetry : ask.each[n];
          positionbuild building{pack, lines, points,
                                 maps[static_cast<std::size_t>(symmetry)].data(), board};
          const char* why =
              building.build(game, position - starts[game], ask.history,
                             out.x.data() + n * planes * points, out.policy[n], out.value[n]);
          if (why != nullptr) {
            const std::lock_guard<std::mutex> held(faulty);
            if (first.what == featurefault::kind::none || n < first.at)
              first = {featurefault::kind::damaged, n, "game " + std::to_string(game) + ": " + why};
          }
        }
      });
  return first;
}
