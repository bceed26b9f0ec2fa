#include "pack/packfeatures.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

#include "common/bytevector.h"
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

// Takes the position starts and `count` position numbers below the last;
// fills each one's game: the last whose start is at or below it (games
// without positions share their start with the next). The searches go in
// step, so that their loads overlap, and without branches: each half's
// choice is a conditional move, not a guess.
template <std::size_t count>
void gamesofpositions(std::span<const std::int64_t> starts, const std::int64_t* positions,
                      std::uint64_t* games) {
  std::array<const std::int64_t*, count> base;
  base.fill(starts.data());
  for (std::size_t n = starts.size(); n > 1;) {
    const std::size_t half = n / 2;
    for (std::size_t k = 0; k < count; ++k)
      base[k] = base[k][half] <= positions[k] ? base[k] + half : base[k];
    n -= half;
  }
  for (std::size_t k = 0; k < count; ++k)
    games[k] = static_cast<std::uint64_t>(base[k] - starts.data());
}

// What a thread keeps between positions: the board, padded to whole blocks,
// and the changes made by the moves of the history, to be undone.
struct buildscratch {
  std::vector<std::uint8_t> board;
  std::vector<std::uint32_t> changes;  // cell << 8 | the byte it held
  std::vector<std::uint16_t> moved;    // the cells of the moves before the history
};

// What a position's build reads of its game's rows, gathered a block of
// positions at a time so that the fetches from the pack overlap.
struct positionfacts {
  std::uint64_t blackfrom = 0, blackto = 0, whitefrom = 0, whiteto = 0;
  std::uint64_t movefrom = 0, taken = 0, takento = 0;
  std::int64_t ply = 0, winner = 0;
  std::int8_t first = 1;        // 1 when Black moves first, else 2
  const char* fault = nullptr;  // what does not hold together, if anything
};

// A symmetry as arithmetic on a point's column and row: its cell is column ·
// across + row · down + start (the same as mapofsymmetry's, for points on
// the board).
struct pointweights {
  int across = 1, down = 0, start = 0;
};

// Takes a board's lines and a symmetry (0 to 7); gives its weights.
pointweights weightsofsymmetry(int lines, int symmetry) {
  // The mapped row is R0 or lines−1−R0, the mapped column C0 or lines−1−C0,
  // where (R0, C0) is (row, column), or (column, row) when bit 2 swaps them.
  const int rowsign = (symmetry & 1) != 0 ? -1 : 1, columnsign = (symmetry & 2) != 0 ? -1 : 1;
  pointweights weights;
  weights.start =
      ((symmetry & 1) != 0 ? lines * (lines - 1) : 0) + ((symmetry & 2) != 0 ? lines - 1 : 0);
  if ((symmetry & 4) != 0) {
    weights.across = rowsign * lines;
    weights.down = columnsign;
  } else {
    weights.across = columnsign;
    weights.down = rowsign * lines;
  }
  return weights;
}

// Takes a board's points; gives the cell past its padding (to whole blocks
// of 32 bytes) where passes are played, never read into a plane.
constexpr std::size_t dummyof(std::size_t points) { return (points + 31) / 32 * 32; }

// Where the processor has AVX2, the planes and the moves' cells go by blocks
// of 32 bytes, each loop half as many steps: a function of its own compiled
// for it, chosen once a call.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SGFNUM_WIDE_BLOCKS 1
#define SGFNUM_WIDE __attribute__((target("avx2")))
#else
#define SGFNUM_WIDE_BLOCKS 0
#define SGFNUM_WIDE
#endif

// Takes nothing; true when the wide forms may run here.
bool wideblocks() {
#if SGFNUM_WIDE_BLOCKS
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

typedef unsigned char bytes32 __attribute__((vector_size(32)));

// One position's build: the board, in the symmetry's orientation, as its
// moves are played, 1 for the stones of the player to move, 2 for the
// other's.
struct positionbuild {
  const packgames& pack;
  int lines = 0;
  std::size_t points = 0;  // lines · lines
  const std::uint16_t* map = nullptr;
  pointweights weights;  // the same map's
  bool wide = false;     // the processor has the wide forms (wideblocks)
  buildscratch& scratch;

  // Takes a pair of point bytes; gives the mapped cell, or points when off
  // the board.
  std::size_t cellof(const unsigned char* pair) const {
    const unsigned column = pair[0] - unsigned{'A'}, row = pair[1] - unsigned{'A'};
    if (column >= static_cast<unsigned>(lines) || row >= static_cast<unsigned>(lines))
      return points;
    return map[row * static_cast<unsigned>(lines) + column];
  }

  // Takes a position's facts (factsof) and its outputs; fills them, or gives
  // what is wrong.
  const char* build(const positionfacts& facts, int history, std::uint8_t* x, std::int16_t& policy,
                    std::int8_t& value);
};

// Takes a board padded to whole blocks of 32 (1 and 2 for the two players'
// stones) and a pair of planes of `points` cells (`fixed` when it is not 0,
// known when compiled so that the loops are unrolled); fills them with the
// player to move's stones, then the other's, by blocks of `block` (16 or 32
// bytes). Whole blocks are stored, so up to 31 bytes past the second plane
// are written too: the caller writes them after.
template <class block, std::size_t fixed>
[[gnu::always_inline]] inline void writeplanesby(const std::uint8_t* board, std::size_t points,
                                                 std::uint8_t* own) {
  if constexpr (fixed != 0) points = fixed;
  std::uint8_t* const other = own + points;
  // No helpers taking or giving blocks: they would be functions of their
  // own, compiled without the caller's wider registers.
  constexpr std::size_t wide = sizeof(block);
  block v;
#pragma GCC unroll 32
  for (std::size_t q = 0; q < points; q += wide) {
    std::memcpy(&v, board + q, sizeof v);
    v &= 1;
    std::memcpy(own + q, &v, sizeof v);
  }
#pragma GCC unroll 32
  for (std::size_t q = 0; q < points; q += wide) {
    std::memcpy(&v, board + q, sizeof v);
    v >>= 1;
    std::memcpy(other + q, &v, sizeof v);
  }
}

// Takes the same as writeplanesby; fills the planes by blocks of `block`,
// unrolled for the boards of a pack's three sizes.
template <class block>
[[gnu::always_inline]] inline void writeplanesof(const std::uint8_t* board, std::size_t points,
                                                 std::uint8_t* own) {
  switch (points) {
    case 19 * 19: return writeplanesby<block, 19 * 19>(board, points, own);
    case 13 * 13: return writeplanesby<block, 13 * 13>(board, points, own);
    case 9 * 9: return writeplanesby<block, 9 * 9>(board, points, own);
    default: return writeplanesby<block, 0>(board, points, own);
  }
}

// Takes the same as writeplanesby; fills the planes.
void writeplanes(const std::uint8_t* board, std::size_t points, std::uint8_t* own) {
  writeplanesof<block16>(board, points, own);
}

// The same, by blocks of 32: only where wideblocks holds.
SGFNUM_WIDE void writeplaneswide(const std::uint8_t* board, std::size_t points, std::uint8_t* own) {
  writeplanesof<bytes32>(board, points, own);
}

// A game's moves as they are replayed on a board of 1 and 2 (the stones of
// the player to move at the position built, and the other's).
struct replay {
  static constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
  const unsigned char* pairs;        // the game's moves
  const unsigned char* takenpoints;  // the pack's captured stones
  const unsigned char* takenby;      // the move of each, int32 (checked so)
  const std::uint16_t* map;          // the symmetry's
  unsigned lines;
  std::uint8_t* cells;
  std::uint64_t next, end;  // the next captured stone, the game's last past
  std::int64_t by;          // the move of next, or never when none is left
  std::uint8_t colour;      // the next move's stone
};

// Takes the captured stones' moves (int32), a stone's index and the game's
// last past; gives that stone's move, or replay::never at the end.
inline std::int64_t moveofcapture(const unsigned char* takenby, std::uint64_t next,
                                  std::uint64_t end) {
  std::int32_t following = 0;
  if (next < end) std::memcpy(&following, takenby + 4 * next, 4);
  return next < end ? following : replay::never;
}

// Takes a replay, the moves to play (from to before to) and, when logged,
// where to add each change as cell << 8 | the byte it overwrote; plays them,
// each move's captures taken off after it, and gives nullptr, or what is
// wrong (the replay then stopped where it was). Everything the loop reads is held in locals, so
// that its stores into the board (bytes, which may alias anything) make nothing be read again.
template <bool logged>
const char* replaymoves(replay& state, std::int64_t from, std::int64_t to,
                        std::vector<std::uint32_t>* changes) {
  const unsigned char* const pairs = state.pairs;
  const unsigned char* const takenpoints = state.takenpoints;
  const unsigned char* const takenby = state.takenby;
  const std::uint16_t* const map = state.map;
  const unsigned side = state.lines;
  std::uint8_t* const cells = state.cells;
  const std::uint64_t end = state.end;
  std::uint64_t next = state.next;
  std::int64_t by = state.by;
  std::uint8_t colour = state.colour;
  for (std::int64_t move = from; move < to;
       ++move, colour = static_cast<std::uint8_t>(3 - colour)) {
    const unsigned char* pair = pairs + 2 * move;
    const unsigned column = pair[0] - unsigned{'A'}, row = pair[1] - unsigned{'A'};
    if (column < side && row < side) {
      const std::uint16_t cell = map[row * side + column];
      if constexpr (logged) changes->push_back(std::uint32_t{cell} << 8 | cells[cell]);
      cells[cell] = colour;
    } else if (pair[0] != 255 || pair[1] != 255) {
      return "a legal move lies off the board";
    }
    while (by <= move) {
      if (by == move) {
        const unsigned char* point = takenpoints + 2 * next;
        const unsigned tc = point[0] - unsigned{'A'}, tr = point[1] - unsigned{'A'};
        if (tc >= side || tr >= side) return "a captured stone lies off the board";
        const std::uint16_t cell = map[tr * side + tc];
        if constexpr (logged) changes->push_back(std::uint32_t{cell} << 8 | cells[cell]);
        cells[cell] = 0;
      }
      by = moveofcapture(takenby, ++next, end);
    }
  }
  state.next = next;
  state.by = by;
  state.colour = colour;
  return nullptr;
}

typedef std::uint16_t lanes16 __attribute__((vector_size(16)));
typedef std::uint16_t lanes32 __attribute__((vector_size(32)));

// Takes a game's moves (pairs, of which `readable` may be read), the first
// to map and a count of them, the board's lines, the symmetry's weights and
// a cell off the board; fills cells from k on with each move's mapped cell
// (`dummy` for a pass) by whole vectors of moves (8 in lanes16, 16 in
// lanes32), while they lie inside readable, up to 15 cells past count.
// Gives the move where it stopped, and marks bad when one of them (below
// count) lies off the board and is not a pass. Each lane is a move, its
// column in the low byte, its row in the high: little-endian processors
// only.
template <class lanes>
[[gnu::always_inline]] inline std::size_t mapmoves(const unsigned char* pairs, std::size_t k,
                                                   std::size_t count, std::size_t readable,
                                                   unsigned lines, pointweights weights,
                                                   std::uint16_t dummy, std::uint16_t* cells,
                                                   bool& bad) {
  constexpr std::size_t width = sizeof(lanes) / 2;
  const lanes across = lanes{} + static_cast<std::uint16_t>(weights.across);
  const lanes down = lanes{} + static_cast<std::uint16_t>(weights.down);
  const lanes start = lanes{} + static_cast<std::uint16_t>(weights.start);
  const lanes side = lanes{} + static_cast<std::uint16_t>(lines);
  lanes off{};
  for (; k < count && k + width <= readable; k += width) {
    lanes pair;
    std::memcpy(&pair, pairs + 2 * k, sizeof pair);
    const lanes column = (pair & 0xFF) - 'A', row = (pair >> 8) - 'A';
    const lanes on = (lanes)((column < side) & (row < side));
    const lanes cell = column * across + row * down + start;
    const lanes mapped = (cell & on) | (dummy & ~on);
    std::memcpy(cells + k, &mapped, sizeof mapped);
    lanes wrong = ~(on | (lanes)(pair == 0xFFFF));
    if (k + width > count) {
      // Lanes past count are not the replay's.
      lanes lane;
      for (std::size_t n = 0; n < width; ++n) lane[n] = static_cast<std::uint16_t>(n);
      wrong &= (lanes)(lane < static_cast<std::uint16_t>(count - k));
    }
    off |= wrong;
  }
  std::uint64_t words[sizeof(lanes) / 8];
  std::memcpy(words, &off, sizeof words);
  for (const std::uint64_t word : words) bad = bad || word != 0;
  return k;
}

// Takes the same as mapmoves; fills cells from k to count a move at a time,
// and gives true, or false at the first that lies off the board and is not
// a pass.
bool mapmovesone(const unsigned char* pairs, std::size_t k, std::size_t count, unsigned lines,
                 pointweights weights, std::uint16_t dummy, std::uint16_t* cells) {
  for (; k < count; ++k) {
    const unsigned column = pairs[2 * k] - unsigned{'A'}, row = pairs[2 * k + 1] - unsigned{'A'};
    if (column < lines && row < lines) {
      cells[k] = static_cast<std::uint16_t>(static_cast<int>(column) * weights.across +
                                            static_cast<int>(row) * weights.down + weights.start);
    } else if (pairs[2 * k] == 255 && pairs[2 * k + 1] == 255) {
      cells[k] = dummy;
    } else {
      return false;
    }
  }
  return true;
}

// Takes a game's moves (pairs, of which `readable` may be read), a count of
// them, the board's lines, the symmetry's weights and a cell off the board;
// fills cells with each move's mapped cell (`dummy` for a pass), eight moves
// at a time, and gives true; or false when one of them lies off the board
// and is not a pass (cells then unspecified), and always on a big-endian
// processor, whose lanes would not hold a move's bytes in this order (its
// replays go a move at a time). Up to 15 cells past count are written too.
bool cellsofmoves(const unsigned char* pairs, std::size_t count, std::size_t readable,
                  unsigned lines, pointweights weights, std::uint16_t dummy, std::uint16_t* cells) {
  if constexpr (std::endian::native != std::endian::little) return false;
  bool bad = false;
  const std::size_t k =
      mapmoves<lanes16>(pairs, 0, count, readable, lines, weights, dummy, cells, bad);
  return mapmovesone(pairs, k, count, lines, weights, dummy, cells) && !bad;
}

// The same, sixteen moves at a time, then eight: only where wideblocks holds.
SGFNUM_WIDE bool cellsofmoveswide(const unsigned char* pairs, std::size_t count,
                                  std::size_t readable, unsigned lines, pointweights weights,
                                  std::uint16_t dummy, std::uint16_t* cells) {
  if constexpr (std::endian::native != std::endian::little) return false;
  bool bad = false;
  std::size_t k = mapmoves<lanes32>(pairs, 0, count, readable, lines, weights, dummy, cells, bad);
  k = mapmoves<lanes16>(pairs, k, count, readable, lines, weights, dummy, cells, bad);
  return mapmovesone(pairs, k, count, lines, weights, dummy, cells) && !bad;
}

// Takes a replay at its first move and the cells of its moves from there to
// `to` (cellsofmoves, all on the board or passes); plays them as
// replaymoves<false> does, stones placed between the captures without a
// check a move, and gives nullptr or what is wrong.
const char* playcells(replay& state, const std::uint16_t* moved, std::int64_t to) {
  const unsigned char* const takenpoints = state.takenpoints;
  const unsigned char* const takenby = state.takenby;
  const std::uint16_t* const map = state.map;
  const unsigned side = state.lines;
  std::uint8_t* const cells = state.cells;
  const std::uint64_t end = state.end;
  std::uint64_t next = state.next;
  std::int64_t by = state.by;
  std::uint8_t colour = state.colour;
  for (std::int64_t move = 0; move < to;) {
    // Through the next capturing move; one move when a capture names one
    // already played (a damaged pack's, dropped as replaymoves drops it).
    const std::int64_t stop = by < move ? move + 1 : by < to ? by + 1 : to;
    const std::uint8_t other = static_cast<std::uint8_t>(3 - colour);
    for (; move + 2 <= stop; move += 2) {
      cells[moved[move]] = colour;
      cells[moved[move + 1]] = other;
    }
    if (move < stop) {
      cells[moved[move]] = colour;
      colour = other;
      ++move;
    }
    while (by < move) {
      if (by == move - 1) {
        const unsigned char* point = takenpoints + 2 * next;
        const unsigned tc = point[0] - unsigned{'A'}, tr = point[1] - unsigned{'A'};
        if (tc >= side || tr >= side) return "a captured stone lies off the board";
        cells[map[tr * side + tc]] = 0;
      }
      by = moveofcapture(takenby, ++next, end);
    }
  }
  state.next = next;
  state.by = by;
  state.colour = colour;
  return nullptr;
}

// Takes the arrays, a game and a ply; gives what a build of that position
// reads of the game, or the first of its starts that do not hold together.
// Asks the processor to fetch the game's moves to the ply and its first
// captures (a hint): always as many lines, so that no branch waits on the
// starts to learn how many.
positionfacts factsof(const packgames& pack, std::uint64_t game, std::int64_t ply) {
  positionfacts facts;
  facts.ply = ply;
  if (!rangeofgame(pack.blackstart, pack.black, game, facts.blackfrom, facts.blackto) ||
      !rangeofgame(pack.whitestart, pack.white, game, facts.whitefrom, facts.whiteto)) {
    facts.fault = "setup starts do not hold together";
    return facts;
  }
  std::uint64_t moveto = 0;
  if (!rangeofgame(pack.movestart, pack.moves, game, facts.movefrom, moveto) ||
      static_cast<std::uint64_t>(ply) >= moveto - facts.movefrom) {
    facts.fault = "move starts do not hold together";
    return facts;
  }
  if (!rangeofgame(pack.capturestart, pack.capturepoints, game, facts.taken, facts.takento) ||
      facts.takento > pack.capturemove.count) {
    facts.fault = "capture starts do not hold together";
    return facts;
  }
  facts.first = pack.first.get(game) == 1 ? 2 : 1;
  facts.winner = pack.winner.get(game);
  // Up to `lines` lines from at's to that of at + bytes − 1 (bytes above 0).
  const auto fetch = [](const unsigned char* at, std::uint64_t bytes, auto lines) {
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(at), last = start + bytes - 1;
    for (std::uintptr_t k = 0; k < decltype(lines)::value; ++k)
      __builtin_prefetch(reinterpret_cast<const void*>(std::min(start + 64 * k, last)));
  };
  fetch(pack.moves.at + 2 * facts.movefrom, 2 * static_cast<std::uint64_t>(ply) + 2,
        std::integral_constant<std::uintptr_t, 8>{});
  if (facts.taken < facts.takento) {
    const std::uint64_t taken = facts.takento - facts.taken;
    fetch(pack.capturepoints.at + 2 * facts.taken, 2 * taken,
          std::integral_constant<std::uintptr_t, 2>{});
    fetch(pack.capturemove.at + 4 * facts.taken, 4 * taken,
          std::integral_constant<std::uintptr_t, 2>{});
  }
  return facts;
}

const char* positionbuild::build(const positionfacts& facts, int history, std::uint8_t* x,
                                 std::int16_t& policy, std::int8_t& value) {
  if (facts.fault != nullptr) return facts.fault;
  const std::int64_t ply = facts.ply;
  const std::uint64_t blackfrom = facts.blackfrom, blackto = facts.blackto;
  const std::uint64_t whitefrom = facts.whitefrom, whiteto = facts.whiteto;
  const std::uint64_t movefrom = facts.movefrom, taken = facts.taken, takento = facts.takento;
  std::uint8_t* const cells = scratch.board.data();
  scratch.changes.clear();
  std::memset(cells, 0, points);
  const std::int8_t first = facts.first;
  // Black's stones are the player to move's when Black moves at ply.
  const bool blackmoves = (ply % 2 == 0) == (first == 1);
  for (std::uint64_t k = blackfrom; k < blackto; ++k) {
    const std::size_t cell = cellof(pack.black.at + 2 * k);
    if (cell == points) return "a setup stone lies off the board";
    cells[cell] = blackmoves ? 1 : 2;
  }
  for (std::uint64_t k = whitefrom; k < whiteto; ++k) {
    const std::size_t cell = cellof(pack.white.at + 2 * k);
    if (cell == points) return "a setup stone lies off the board";
    cells[cell] = blackmoves ? 2 : 1;
  }

  // The moves before ply; those of the history with what each change
  // overwrote, to be undone newest first.
  const std::int64_t oldest = std::max<std::int64_t>(0, ply - history + 1);
  replay state{pack.moves.at + 2 * movefrom,
               pack.capturepoints.at,
               pack.capturemove.at,
               map,
               static_cast<unsigned>(lines),
               cells,
               taken,
               takento,
               taken < takento ? pack.capturemove.get(taken) : replay::never,
               static_cast<std::uint8_t>(ply % 2 == 0 ? 1 : 2)};
  std::vector<std::uint16_t>& moved = scratch.moved;
  if (moved.size() < static_cast<std::size_t>(oldest) + 16)
    moved.resize(static_cast<std::size_t>(oldest) + 64);
  const auto mapped = wide ? cellsofmoveswide : cellsofmoves;
  if (mapped(state.pairs, static_cast<std::size_t>(oldest), pack.moves.count - movefrom,
             state.lines, weights, static_cast<std::uint16_t>(dummyof(points)), moved.data())) {
    if (const char* why = playcells(state, moved.data(), oldest)) return why;
  } else if (const char* why = replaymoves<false>(state, 0, oldest, nullptr)) {
    return why;
  }
  std::vector<std::uint32_t>& changes = scratch.changes;
  std::array<std::size_t, mosthistory> madeby{};  // changes before each history move
  for (std::int64_t move = oldest; move < ply; ++move) {
    madeby[static_cast<std::size_t>(move - oldest)] = changes.size();
    if (const char* why = replaymoves<true>(state, move, move + 1, &changes)) return why;
  }

  // The planes newest first, in the order they lie, each position's board
  // the newer one's with its move undone.
  for (std::int64_t h = 0; h < history; ++h) {
    std::uint8_t* const own = x + static_cast<std::size_t>(2 * h) * points;
    if (h > ply - oldest) {
      // Before the game's start: empty.
      std::memset(own, 0, 2 * points);
      continue;
    }
    if (wide) {
      writeplaneswide(cells, points, own);
    } else {
      writeplanes(cells, points, own);
    }
    if (h < ply - oldest) {
      const std::size_t back = madeby[static_cast<std::size_t>(ply - 1 - h - oldest)];
      for (std::size_t k = changes.size(); k > back; --k)
        cells[changes[k - 1] >> 8] = static_cast<std::uint8_t>(changes[k - 1]);
      changes.resize(back);
    }
  }
  const std::int8_t mine = ply % 2 == 0 ? first : static_cast<std::int8_t>(3 - first);
  std::memset(x + static_cast<std::size_t>(2 * history) * points, mine == 1 ? 1 : 0, points);

  const unsigned char* following = state.pairs + 2 * ply;
  if (following[0] == 255 && following[1] == 255) {
    policy = static_cast<std::int16_t>(points);
  } else {
    const std::size_t cell = cellof(following);
    if (cell == points) return "a legal move lies off the board";
    policy = static_cast<std::int16_t>(cell);
  }
  const std::int64_t winner = facts.winner;
  value = winner == mine ? 1 : winner == 3 - mine ? -1 : 0;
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

// Threads take positions in shares of this many, so that each faults in
// pages of the outputs of its own (a page of many megabytes is filled by one
// thread while the others wait for it); they are built in blocks of `block`,
// whose facts are gathered first.
constexpr std::size_t share = 1024;
constexpr std::size_t block = 64;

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
  std::uint64_t firstgame = 0;
  gamesofpositions<1>(starts, positions.data(), &firstgame);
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
        for (std::size_t n = from, step = 1; n < to; n += step) {
          // Eight at a time where all eight lie inside, their searches in step.
          step = n + 8 <= to && std::none_of(positions.begin() + static_cast<std::ptrdiff_t>(n),
                                             positions.begin() + static_cast<std::ptrdiff_t>(n + 8),
                                             outside)
                     ? 8
                     : 1;
          if (step == 8) {
            gamesofpositions<8>(starts, positions.data() + n, games.data() + n);
          } else if (!outside(positions[n])) {
            gamesofpositions<1>(starts, positions.data() + n, games.data() + n);
          }
          for (std::size_t k = n; k < n + step; ++k) {
            const std::int64_t position = positions[k];
            featurefault found;
            if (outside(position)) {
              found = saidoutside(k, position);
            } else {
              const std::int64_t size = pack.size.get(games[k]);
              if (size == firstsize) continue;
              found = {featurefault::kind::size, k,
                       "position " + std::to_string(position) + " is of a board of " +
                           std::to_string(linesof(size)) + " lines, the first of " +
                           std::to_string(lines)};
            }
            const std::lock_guard<std::mutex> held(faulty);
            if (fault.what == featurefault::kind::none || k < fault.at) fault = std::move(found);
            return;
          }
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
  std::array<pointweights, symmetries> weights;
  for (int s = 0; s < symmetries; ++s) {
    maps.push_back(mapofsymmetry(lines, s));
    weights[static_cast<std::size_t>(s)] = weightsofsymmetry(lines, s);
  }

  const bool wide = ask.wide && wideblocks();
  // A damaged pack's first fault in the order asked, whichever thread met it.
  std::mutex faulty;
  featurefault first;
  const auto newscratch = [points] {
    // The board's padding past its points stays 0; past that lies the cell
    // where passes are played.
    buildscratch scratch{std::vector<std::uint8_t>(dummyof(points) + 32), {}, {}};
    scratch.changes.reserve(4 * mosthistory);
    return scratch;
  };
  // Takes a block of positions and a thread's scratch; builds them.
  const auto buildblock = [&](std::size_t from, std::size_t to, buildscratch& scratch) {
    // The lines of the block's games' rows first, all asked for at once.
    for (std::size_t n = from; n < to; ++n) {
      const std::uint64_t game = ask.games[n];
      for (const packbytes* array :
           {&pack.movestart, &pack.capturestart, &pack.blackstart, &pack.whitestart})
        __builtin_prefetch(array->at + game * static_cast<std::uint64_t>(array->width));
      __builtin_prefetch(pack.first.at + game * static_cast<std::uint64_t>(pack.first.width));
      __builtin_prefetch(pack.winner.at + game * static_cast<std::uint64_t>(pack.winner.width));
      __builtin_prefetch(starts.data() + game);
    }
    std::array<positionfacts, block> facts;
    for (std::size_t n = from; n < to; ++n)
      facts[n - from] = factsof(pack, ask.games[n], ask.positions[n] - starts[ask.games[n]]);
    for (std::size_t n = from; n < to; ++n) {
      const std::uint64_t game = ask.games[n];
      const int symmetry = ask.each.empty() ? ask.symmetry : ask.each[n];
      positionbuild building{pack,
                             lines,
                             points,
                             maps[static_cast<std::size_t>(symmetry)].data(),
                             weights[static_cast<std::size_t>(symmetry)],
                             wide,
                             scratch};
      const char* why =
          building.build(facts[n - from], ask.history, out.x.data() + n * planes * points,
                         out.policy[n], out.value[n]);
      if (why != nullptr) {
        const std::lock_guard<std::mutex> held(faulty);
        if (first.what == featurefault::kind::none || n < first.at)
          first = {featurefault::kind::damaged, n, "game " + std::to_string(game) + ": " + why};
      }
    }
  };
  sharework(count, ask.threads, share, newscratch,
            [&](std::size_t from, std::size_t to, buildscratch& scratch) {
              for (std::size_t at = from; at < to; at += block)
                buildblock(at, std::min(to, at + block), scratch);
            });
  return first;
}
