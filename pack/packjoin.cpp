#include "pack/packjoin.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "facts/getroottexts.h"
#include "pack/packposition.h"
#include "rules/gameidentity.h"

namespace {

// How an array of a pack is joined: one row a game, run on; items, run on;
// the starts of a game's items (G+1) or of a record's path (R+1), shifted
// past the items before; the records of games, shifted past the records
// before; the duplicates, found again.
enum class joining { rows, items, starts, pathstarts, records, duplicates };

struct joinable {
  std::string name;
  std::string descr;
  joining how;
  std::string items = "";  // for starts, the array they index
  bool pairs = false;      // items of two bytes, shape (K, 2)
};

// Takes nothing; gives every array of a pack, in no particular order.
std::vector<joinable> getjoinables() {
  std::vector<joinable> all = {
      {"size", "|i1", joining::rows, ""},
      {"first", "|i1", joining::rows, ""},
      {"outcome", "|i1", joining::rows, ""},
      {"record", "<i4", joining::records, ""},
      {"game", "<i4", joining::rows, ""},
      {"moves", "|u1", joining::items, "", true},
      {"move_start", "<i8", joining::starts, "moves"},
      {"black", "|u1", joining::items, "", true},
      {"black_start", "<i8", joining::starts, "black"},
      {"white", "|u1", joining::items, "", true},
      {"white_start", "<i8", joining::starts, "white"},
      {"path", "|u1", joining::items, ""},
      {"path_start", "<i8", joining::pathstarts, "path"},
      {"komi", "<f4", joining::rows, ""},
      {"handicap", "|i1", joining::rows, ""},
      {"winner", "|i1", joining::rows, ""},
      {"win_by", "|i1", joining::rows, ""},
      {"margin", "<f4", joining::rows, ""},
      {"legal_moves", "<i4", joining::rows, ""},
      {"illegal", "|i1", joining::rows, ""},
      {"capture_points", "|u1", joining::items, "", true},
      {"capture_start", "<i8", joining::starts, "capture_points"},
      {"capture_move", "<i4", joining::items, ""},
      {"hash", "<u8", joining::rows, ""},
      {"duplicate", "<i4", joining::duplicates, ""},
  };
  for (const std::string_view property : roottextnames) {
    std::string name(property);
    for (char& c : name) c = static_cast<char>(c - 'A' + 'a');
    all.push_back({name, "|u1", joining::items, ""});
    all.push_back({name + "_start", "<i8", joining::starts, name});
  }
  return all;
}

// Takes an array found in a file; gives its bytes as packbytes reads them.
packbytes bytesof(const packarray& array, std::span<const unsigned char> file) {
  return {file.data() + array.offset, array.shape.empty() ? 0 : array.shape[0],
          array.shape.size() == 2 ? 2 : array.descr[2] - '0'};
}

// Takes where, a number and its width; puts it there little-endian.
void putle(unsigned char* at, std::uint64_t value, int width) {
  for (int k = 0; k < width; ++k) at[k] = static_cast<unsigned char>(value >> (8 * k));
}

// Takes a part's index and file and every array of a pack; gives "" when it
// holds those and no other, each of its type and shape (the texts and their
// starts too, which positions do not need), else what is wrong.
std::string checkpart(const packindex& index, std::span<const unsigned char> file,
                      const std::vector<joinable>& known) {
  packgames games;
  if (std::string why = getpackgames(index, file, games); !why.empty()) return why;
  for (const packarray& array : index.arrays)
    if (std::none_of(known.begin(), known.end(),
                     [&](const joinable& j) { return j.name == array.name; }))
      return array.name + " is not an array of a pack";
  const std::uint64_t count = games.size.count;
  for (const joinable& j : known) {
    const packarray* found = findarray(index, j.name);
    if (found == nullptr) return "no array " + j.name;
    if (found->descr != j.descr) return j.name + " is " + found->descr + ", not " + j.descr;
    const std::vector<std::uint64_t>& shape = found->shape;
    const bool fits = j.how == joining::starts       ? shape.size() == 1 && shape[0] == count + 1
                      : j.how == joining::pathstarts ? shape.size() == 1 && shape[0] >= 1
                      : j.how == joining::items
                          ? shape.size() == (j.pairs ? 2u : 1u) && (!j.pairs || shape[1] == 2)
                          : shape.size() == 1 && shape[0] == count;
    if (!fits) return j.name + " is not of the shape of a pack's";
  }
  if (findarray(index, "capture_move")->shape[0] != findarray(index, "capture_points")->shape[0])
    return "capture_move is not as long as capture_points";
  return "";
}

// Takes a part's starts, the items they index and where the joined starts
// go on, past `shift` items; puts each start but the first (the joined
// array's first is put once), shifted. Gives false when they do not run
// from 0 up to the items' end.
bool putstarts(const packbytes& starts, std::uint64_t items, std::uint64_t shift,
               unsigned char* out) {
  std::int64_t last = 0;
  if (starts.count == 0 || starts.get(0) != 0) return false;
  for (std::uint64_t k = 1; k < starts.count; ++k) {
    const std::int64_t start = starts.get(k);
    if (start < last || static_cast<std::uint64_t>(start) > items) return false;
    putle(out + 8 * (k - 1), static_cast<std::uint64_t>(start) + shift, 8);
    last = start;
  }
  return static_cast<std::uint64_t>(last) == items;
}

// Takes the joined arrays, each holding together; puts the row of the first
// earlier game of the same points into `duplicate` for each converted game
// that has one, -1 for every other. Games are grouped by hash, then compared
// whole, each with the first game of each set of points met so far in its
// group, so that a game points at the lowest row of its set.
void findduplicates(joinedpack& joined) {
  packgames games;
  getpackgames(joined.index, joined.bytes, games);
  const packarray* hasharray = findarray(joined.index, "hash");
  const packarray* duplicatearray = findarray(joined.index, "duplicate");
  const packbytes hashes = bytesof(*hasharray, joined.bytes);
  unsigned char* duplicate = joined.bytes.data() + duplicatearray->offset;
  const std::uint64_t count = games.size.count;
  for (std::uint64_t g = 0; g < count; ++g) putle(duplicate + 4 * g, 0xFFFFFFFFu, 4);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
  keyed.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t g = 0; g < count; ++g)
    if (games.outcome.get(g) == 0)
      keyed.emplace_back(static_cast<std::uint64_t>(hashes.get(g)), static_cast<std::uint32_t>(g));
  std::sort(keyed.begin(), keyed.end());
  const auto pointsof = [](const packbytes& starts, const packbytes& points, std::uint64_t g) {
    const auto from = static_cast<std::uint64_t>(starts.get(g));
    const auto to = static_cast<std::uint64_t>(starts.get(g + 1));
    return std::span<const unsigned char>(points.at + 2 * from, 2 * (to - from));
  };
  const auto gameat = [&](std::uint64_t g) {
    return gamerecord{linesof(games.size.get(g)), static_cast<int>(games.first.get(g)),
                      pointsof(games.blackstart, games.black, g),
                      pointsof(games.whitestart, games.white, g),
                      pointsof(games.movestart, games.moves, g)};
  };
  std::vector<std::uint32_t> firsts;  // of the group, kept from one group to the next
  for (std::size_t from = 0, to = 0; from < keyed.size(); from = to) {
    for (to = from + 1; to < keyed.size() && keyed[to].first == keyed[from].first; ++to) {
    }
    if (to - from == 1) continue;
    firsts.clear();
    for (std::size_t k = from; k < to; ++k) {
      const std::uint32_t row = keyed[k].second;
      const gamerecord game = gameat(row);
      const auto same = std::find_if(firsts.begin(), firsts.end(), [&](std::uint32_t first) {
        return comparegames(gameat(first), game) == 0;
      });
      if (same == firsts.end())
        firsts.push_back(row);
      else
        putle(duplicate + 4 * std::uint64_t{row}, *same, 4);
    }
  }
}

}  // namespace

joinedpack joinpacks(std::span<const joinpart> parts) {
  joinedpack joined;
  const auto fail = [&joined](std::size_t part, std::string why) {
    joined.bytes = {};
    joined.index = {};
    joined.problem = std::move(why);
    joined.failed = part;
    return std::move(joined);
  };
  if (parts.empty()) return fail(0, "no packs to join");
  const std::vector<joinable> known = getjoinables();
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  std::uint64_t games = 0, records = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const packindex& index = *parts[k].index;
    if (!index.problem.empty()) return fail(k, index.problem);
    if (std::string why = checkpart(index, parts[k].file, known); !why.empty())
      return fail(k, std::move(why));
    games += findarray(index, "size")->shape[0];
    records += findarray(index, "path_start")->shape[0] - 1;
    if (games > most) return fail(k, "more games than an int32 counts");
    if (records > most) return fail(k, "more records than an int32 counts");
  }
  // Where each array lies: every part holds the same arrays, so the first's
  // order is the pack's.
  std::uint64_t offset = 0;
  const auto joiningof = [&known](const std::string& name) -> const joinable& {
    return *std::find_if(known.begin(), known.end(),
                         [&](const joinable& j) { return j.name == name; });
  };
  for (const packarray& first : parts[0].index->arrays) {
    packarray array{first.name, first.descr, first.shape, 0, 0};
    array.shape[0] = 0;
    const joining how = joiningof(first.name).how;
    const bool starts = how == joining::starts || how == joining::pathstarts;
    for (const joinpart& part : parts) {
      const packarray& found = *findarray(*part.index, first.name);
      array.shape[0] += starts ? found.shape[0] - 1 : found.shape[0];
      array.bytes += starts ? found.bytes - 8 : found.bytes;
    }
    if (starts) {
      array.shape[0] += 1;
      array.bytes += 8;
    }
    array.offset = (offset + 63) / 64 * 64;
    offset = array.offset + array.bytes;
    joined.index.arrays.push_back(std::move(array));
  }
  joined.bytes.resize(static_cast<std::size_t>(offset));
  for (const packarray& array : joined.index.arrays) {
    const joinable& j = joiningof(array.name);
    unsigned char* out = joined.bytes.data() + array.offset;
    if (j.how == joining::starts || j.how == joining::pathstarts) {
      putle(out, 0, 8);
      out += 8;
    }
    std::uint64_t shift = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const packindex& index = *parts[k].index;
      const packarray& found = *findarray(index, array.name);
      const packbytes from = bytesof(found, parts[k].file);
      switch (j.how) {
        case joining::rows:
        case joining::items:
          if (found.bytes > 0) std::memcpy(out, from.at, static_cast<std::size_t>(found.bytes));
          out += found.bytes;
          break;
        case joining::starts:
        case joining::pathstarts: {
          const std::uint64_t items = findarray(index, j.items)->shape[0];
          if (!putstarts(from, items, shift, out))
            return fail(k, array.name + " does not hold together");
          out += found.bytes - 8;
          shift += items;
          break;
        }
        case joining::records: {
          const std::uint64_t count = findarray(index, "path_start")->shape[0] - 1;
          for (std::uint64_t g = 0; g < from.count; ++g, out += 4) {
            const std::int64_t record = from.get(g);
            if (record < 0 || static_cast<std::uint64_t>(record) >= count)
              return fail(k, "record " + std::to_string(record) + " of game " + std::to_string(g) +
                                 " is past path_start");
            putle(out, static_cast<std::uint64_t>(record) + shift, 4);
          }
          shift += count;
          break;
        }
        case joining::duplicates: out += found.bytes; break;
      }
    }
  }
  findduplicates(joined);
  return joined;
}
