/*
 * Checks a pack's arrays and replays one of its games to a board position. getpackgames must fill
 * a packgames first: it tests the index against a table of names, types and shapes, then makes
 * views into the file's bytes, which must outlive them. buildboard reads those views, placing
 * setup stones and then moves, with captures taken off as it goes. Shapes are settled in the first
 * step, but values such as starts and points are checked only as a position needs them.
 */
#include "pack/packposition.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <vector>

// Bytes are gathered from the highest down, then the sign bit is moved to bit 63 and back by an
// arithmetic shift. With width 2, bytes FE FF give 0xFFFE, and shifting 48 left and right gives
// -2.
std::int64_t packbytes::getany(const unsigned char* item) const {
  std::uint64_t value = 0;
  for (int k = width - 1; k >= 0; --k) value = value << 8 | item[k];
  const int unused = 64 - 8 * width;
  return unused == 0 ? static_cast<std::int64_t>(value)
                     : static_cast<std::int64_t>(value << unused) >> unused;
}

int linesof(std::int64_t sizecode) {
  return sizecode == 1 ? 9 : sizecode == 2 ? 13 : sizecode == 3 ? 19 : 0;
}

namespace {

// The arrays every pack holds, with their types and their rows.
enum class rows { any, game, start, pairs };  // any length, one a game, G+1, (K, 2)
struct required {
  const char* name;
  const char* descr;
  rows shape;
};
// getpackgames goes through these in order and reports the first that does not fit. path_start is
// of any length because it counts records, not games.
constexpr required packarrays[] = {
    {"size", "|i1", rows::game},
    {"first", "|i1", rows::game},
    {"outcome", "|i1", rows::game},
    {"record", "<i4", rows::game},
    {"game", "<i4", rows::game},
    {"moves", "|u1", rows::pairs},
    {"move_start", "<i8", rows::start},
    {"black", "|u1", rows::pairs},
    {"black_start", "<i8", rows::start},
    {"white", "|u1", rows::pairs},
    {"white_start", "<i8", rows::start},
    {"path", "|u1", rows::any},
    {"path_start", "<i8", rows::any},
    {"komi", "<f4", rows::game},
    {"handicap", "|i1", rows::game},
    {"winner", "|i1", rows::game},
    {"win_by", "|i1", rows::game},
    {"margin", "<f4", rows::game},
    {"legal_moves", "<i4", rows::game},
    {"illegal", "|i1", rows::game},
    {"capture_points", "|u1", rows::pairs},
    {"capture_start", "<i8", rows::start},
    {"capture_move", "<i4", rows::any},
    {"hash", "<u8", rows::game},
    {"duplicate", "<i4", rows::game},
};

}  // namespace

std::string buildboard(const packgames& pack, std::uint64_t game, std::int64_t ply,
                       std::span<std::int8_t> board) {
  // get does not check its index, so the game must be in range before any array is read at it.
  if (game >= pack.size.count) return "game " + std::to_string(game) + " out of range";
  if (pack.outcome.get(game) != 0) return "game " + std::to_string(game) + " was refused";
  const int lines = linesof(pack.size.get(game));
  const std::int64_t legal = pack.legal.get(game);
  if (ply < 0 || ply > legal) return "ply " + std::to_string(ply) + " out of range";
  if (lines == 0 || board.size() != static_cast<std::size_t>(lines * lines))
    return "game " + std::to_string(game) + " has no board of its size";
  std::fill(board.begin(), board.end(), std::int8_t{0});
  // Points are two letters, column first: "CB" on 9 lines is column 2, row 1, so cell 1 * 9 + 2 =
  // 11.
  const auto put = [&](const packbytes& points, std::uint64_t k, std::int8_t colour) {
    const int column = points.at[2 * k] - 'A', row = points.at[2 * k + 1] - 'A';
    if (column < 0 || row < 0 || column >= lines || row >= lines) return false;
    board[static_cast<std::size_t>(row * lines + column)] = colour;
    return true;
  };
  std::uint64_t from = 0, to = 0;
  for (const auto& [stones, starts, colour] :
       {std::tuple{&pack.black, &pack.blackstart, std::int8_t{1}},
        std::tuple{&pack.white, &pack.whitestart, std::int8_t{2}}}) {
    if (!rangeofgame(*starts, *stones, game, from, to)) return "setup starts do not hold together";
    for (std::uint64_t k = from; k < to; ++k)
      if (!put(*stones, k, colour)) return "a setup stone lies off the board";
  }
  std::uint64_t taken = 0, takenend = 0;
  if (!rangeofgame(pack.movestart, pack.moves, game, from, to) ||
      static_cast<std::uint64_t>(ply) > to - from)
    return "move starts do not hold together";
  // capture_start indexes capture_move as well as capture_points, and getpackgames does not
  // compare their lengths, so the end is held against both.
  if (!rangeofgame(pack.capturestart, pack.capturepoints, game, taken, takenend) ||
      takenend > pack.capturemove.count)
    return "capture starts do not hold together";
  // A first of 1 means White begins; 3 - colour then swaps 1 and 2 after each move, passes
  // included.
  std::int8_t colour = pack.first.get(game) == 1 ? 2 : 1;
  for (std::int64_t move = 0; move < ply; ++move, colour = static_cast<std::int8_t>(3 - colour)) {
    const std::uint64_t k = from + static_cast<std::uint64_t>(move);
    // A pass is tested before put, which would refuse 255 as off the board.
    const bool pass = pack.moves.at[2 * k] == 255 && pack.moves.at[2 * k + 1] == 255;
    if (!pass && !put(pack.moves, k, colour)) return "a legal move lies off the board";
    // `taken` carries on from move to move, so captures must be stored in move order. They come
    // off after the stone is placed, and those of move ply or later stay unread.
    for (; taken < takenend && pack.capturemove.get(taken) <= move; ++taken)
      if (pack.capturemove.get(taken) == move && !put(pack.capturepoints, taken, 0))
        return "a captured stone lies off the board";
  }
  return "";
}

std::string getpackgames(const packindex& index, std::span<const unsigned char> file,
                         packgames& games) {
  const packarray* size = findarray(index, "size");
  if (size == nullptr || size->shape.size() != 1) return "no array size of one dimension";
  const std::uint64_t count = size->shape[0];
  for (const required& need : packarrays) {
    const packarray* found = findarray(index, need.name);
    if (found == nullptr) return std::string("no array ") + need.name;
    if (found->descr != need.descr)
      return std::string(need.name) + " is " + found->descr + ", not " + need.descr;
    const std::vector<std::uint64_t>& shape = found->shape;
    const bool fits = need.shape == rows::pairs   ? shape.size() == 2 && shape[1] == 2
                      : shape.size() != 1         ? false
                      : need.shape == rows::game  ? shape[0] == count
                      : need.shape == rows::start ? shape[0] == count + 1
                                                  : true;
    if (!fits) return std::string(need.name) + " is not of the shape of a pack's";
  }
  // An empty array points at a static buffer, not into the file. Width is 2 for pairs, else the
  // digit of the type: "<i4" gives 4.
  const auto bytesof = [&](const char* name) {
    const packarray* found = findarray(index, name);
    static const std::array<unsigned char, 8> none{};
    return packbytes{found->bytes > 0 ? file.data() + found->offset : none.data(),
                     found->shape.empty() ? 0 : found->shape[0],
                     found->shape.size() == 2 ? 2 : found->descr[2] - '0'};
  };
  // The order must follow packgames's fields: all are packbytes, so a swap would still compile.
  games = {bytesof("size"),           bytesof("first"),       bytesof("outcome"),
           bytesof("legal_moves"),    bytesof("winner"),      bytesof("move_start"),
           bytesof("black_start"),    bytesof("white_start"), bytesof("capture_start"),
           bytesof("moves"),          bytesof("black"),       bytesof("white"),
           bytesof("capture_points"), bytesof("capture_move")};
  return "";
}
