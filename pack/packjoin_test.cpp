// Packs written by the library for some records each, joined, against the
// one pack the library writes for all of them at once; the duplicates found
// again across the packs, compared whole; and every way packs fail to join.
#include "pack/packjoin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pack/packposition.h"
#include "testing/packrecords.h"
#include "testing/runtool.h"
#include "testing/testtext.h"

namespace {

// Records whose paths sort as they stand, so that packs of consecutive ones
// join in the order of one pack of them all; rows in the pack of all:
// 0 a/1, 1-3 a/2's three games, 4 a/3, 5 b/1, 6 b/2, 7 b/3, 8 b/4.
const std::vector<record> records = {
    // Setup stones of both colours, a capture and root texts.
    {"a/1.sgf", "(;SZ[9]PB[Kuro]KM[6.5]RE[B+R]AB[ba]AW[aa];B[ab];W[ee])"},
    // Three games: one refused for its size, then the first again.
    {"a/2.sgf", "(;SZ[9];B[ee];W[ec])\n(;SZ[21];B[aa])\n(;SZ[9];B[ee];W[ec])"},
    {"a/3.sgf", "(;SZ[13]PW[Shiro]DT[2026-01-01];W[dd];B[tt])"},
    // a/1's game under other texts, a refusal as a/2's, a/2's first game,
    // and its moves from the other player.
    {"b/1.sgf", "(;SZ[9]PW[Other]AB[ba]AW[aa];B[ab];W[ee])"},
    {"b/2.sgf", "(;SZ[21];B[aa])"},
    {"b/3.sgf", "(;SZ[9];B[ee];W[ec])"},
    {"b/4.sgf", "(;SZ[9];W[ee];B[ec])"},
};

// Packs to join, held with their indexes.
struct heldpacks {
  std::vector<std::string> files;
  std::vector<packindex> indexes;

  void add(std::string file) {
    files.push_back(std::move(file));
    indexes.push_back(readpackindex(bytesof(files.back())));
    EXPECT_EQ(indexes.back().problem, "");
  }
  joinedpack join() const {
    std::vector<joinpart> parts;
    for (std::size_t k = 0; k < files.size(); ++k)
      parts.push_back({bytesof(files[k]), &indexes[k]});
    return joinpacks(parts);
  }
  // Takes a pack, an array, an item and its width; gives where its bytes lie.
  unsigned char* at(std::size_t pack, const std::string& name, std::size_t item, int width) {
    const packarray* array = findarray(indexes[pack], name);
    return reinterpret_cast<unsigned char*>(files[pack].data()) + array->offset +
           item * static_cast<std::size_t>(width);
  }
  void put(std::size_t pack, const std::string& name, std::size_t item, std::int64_t value,
           int width) {
    std::memcpy(at(pack, name, item, width), &value, static_cast<std::size_t>(width));
  }
};

// Takes the joined arrays and an array's name; gives its items as numbers.
std::vector<std::int64_t> numbersof(const joinedpack& joined, const std::string& name) {
  const packarray* array = findarray(joined.index, name);
  if (array == nullptr) return {};
  const packbytes items{joined.bytes.data() + array->offset, array->shape[0],
                        array->descr[2] - '0'};
  std::vector<std::int64_t> numbers;
  for (std::uint64_t k = 0; k < items.count; ++k) numbers.push_back(items.get(k));
  return numbers;
}

struct JoinCase {
  const char* name;
  std::vector<std::vector<std::size_t>> packs;  // the records of each pack, by place
};

class JoinedPacks : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinedPacks, AreTheArraysOfOnePackOfAllTheRecords) {
  scratchfolder scratch;
  const std::string whole = packof(scratch, records);
  const packindex wholeindex = readpackindex(bytesof(whole));
  ASSERT_EQ(wholeindex.problem, "");
  heldpacks held;
  for (const std::vector<std::size_t>& places : GetParam().packs) {
    std::vector<record> some;
    for (const std::size_t place : places) some.push_back(records[place]);
    held.add(packof(scratch, some));
  }
  const joinedpack joined = held.join();
  ASSERT_EQ(joined.problem, "");
  ASSERT_EQ(joined.index.arrays.size(), wholeindex.arrays.size());
  for (std::size_t k = 0; k < wholeindex.arrays.size(); ++k) {
    const packarray &mine = joined.index.arrays[k], &theirs = wholeindex.arrays[k];
    SCOPED_TRACE(theirs.name);
    EXPECT_EQ(mine.name, theirs.name);
    EXPECT_EQ(mine.descr, theirs.descr);
    EXPECT_EQ(mine.shape, theirs.shape);
    EXPECT_EQ(mine.offset % 64, 0u);
    ASSERT_LE(mine.offset + mine.bytes, joined.bytes.size());
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(joined.bytes.data()) + mine.offset,
                               mine.bytes),
              std::string_view(whole.data() + theirs.offset, theirs.bytes));
  }
  // What the pack of all holds, so that the comparison above means something:
  // duplicates within a pack and across packs, and refused games never.
  EXPECT_EQ(numbersof(joined, "duplicate"),
            (std::vector<std::int64_t>{-1, -1, -1, 1, -1, 0, -1, 1, -1}));
}

INSTANTIATE_TEST_SUITE_P(
    Shards, JoinedPacks,
    testing::Values(JoinCase{"two", {{0, 1, 2}, {3, 4, 5, 6}}},
                    JoinCase{"one_alone_is_a_copy", {{0, 1, 2, 3, 4, 5, 6}}},
                    JoinCase{"empty_ones_between", {{}, {0, 1}, {}, {2, 3, 4, 5, 6}, {}}},
                    JoinCase{"each_record_alone", {{0}, {1}, {2}, {3}, {4}, {5}, {6}}}),
    casename);

// Every converted game given one hash, as if they all collided: only games
// the same whole (lines, first player, setup and moves) are duplicates, each
// of the first game of its own set, and refused games are none.
TEST(JoinPacks, ComparesGamesOfOneHashWhole) {
  scratchfolder scratch;
  heldpacks held;
  held.add(packof(scratch, {{"a/1.sgf", "(;SZ[9];B[ee];W[ec])"},
                            {"a/2.sgf", "(;SZ[9]AB[aa];B[ee];W[ec])"},
                            {"a/3.sgf", "(;SZ[13];B[ee];W[ec])"},
                            {"a/4.sgf", "(;SZ[9];B[ee];W[ec];B[dd])"},
                            {"a/5.sgf", "(;SZ[9];W[ee];B[ec])"},
                            {"a/6.sgf", "(;SZ[9]AW[aa];B[ee];W[ec])"},
                            {"a/7.sgf", "(;SZ[21];B[aa])"}}));
  held.add(packof(scratch, {{"b/1.sgf", "(;SZ[9]AB[aa];B[ee];W[ec])"},
                            {"b/2.sgf", "(;SZ[9];W[ee];B[ec])"},
                            {"b/3.sgf", "(;SZ[21];B[aa])"},
                            {"b/4.sgf", "(;SZ[9];B[ee];W[ec])"}}));
  for (std::size_t pack = 0; pack < 2; ++pack)
    for (std::size_t g = 0; g < findarray(held.indexes[pack], "hash")->shape[0]; ++g)
      held.put(pack, "hash", g, 12345, 8);
  const joinedpack joined = held.join();
  ASSERT_EQ(joined.problem, "");
  EXPECT_EQ(numbersof(joined, "duplicate"),
            (std::vector<std::int64_t>{-1, -1, -1, -1, -1, -1, -1, 1, 4, -1, 0}));
}

struct RefusalCase {
  const char* name;
  std::function<void(heldpacks&)> spoil;  // done to two packs of the same records
  std::string problem;
  std::size_t failed;
};

class PacksThatDoNotJoin : public testing::TestWithParam<RefusalCase> {};

TEST_P(PacksThatDoNotJoin, SayWhichAndWhy) {
  scratchfolder scratch;
  heldpacks held;
  const std::string file = packof(scratch, {records[0], records[1]});
  held.add(file);
  held.add(file);
  GetParam().spoil(held);
  const joinedpack joined = held.join();
  EXPECT_EQ(joined.problem, GetParam().problem);
  EXPECT_EQ(joined.failed, GetParam().failed);
  EXPECT_TRUE(joined.bytes.empty());
  EXPECT_TRUE(joined.index.arrays.empty());
}

// Takes packs, one of them and an array's name; drops the array from its
// index, or gives it back under another name.
void droparray(heldpacks& held, std::size_t pack, const std::string& name,
               const std::string& renamed = "") {
  std::vector<packarray>& arrays = held.indexes[pack].arrays;
  for (auto array = arrays.begin(); array != arrays.end(); ++array)
    if (array->name == name) {
      if (renamed.empty())
        arrays.erase(array);
      else
        array->name = renamed;
      return;
    }
}

// Takes packs, one of them and an array's name; gives its index entry.
packarray& entryof(heldpacks& held, std::size_t pack, const std::string& name) {
  for (packarray& array : held.indexes[pack].arrays)
    if (array.name == name) return array;
  throw std::runtime_error("no " + name);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PacksThatDoNotJoin,
    testing::Values(
        RefusalCase{"not_a_pack", [](heldpacks& h) { h.indexes[1].problem = "not a zip file"; },
                    "not a zip file", 1},
        RefusalCase{"no_text_array", [](heldpacks& h) { droparray(h, 1, "ru"); }, "no array ru", 1},
        RefusalCase{"no_position_array", [](heldpacks& h) { droparray(h, 1, "moves"); },
                    "no array moves", 1},
        RefusalCase{"an_array_of_no_pack", [](heldpacks& h) { droparray(h, 1, "ca", "cb"); },
                    "cb is not an array of a pack", 1},
        RefusalCase{"an_unknown_array_in_every_pack",
                    [](heldpacks& h) {
                      for (std::size_t k = 0; k < 2; ++k) {
                        packarray extra = entryof(h, k, "size");
                        extra.name = "future";
                        h.indexes[k].arrays.push_back(extra);
                      }
                    },
                    "future is not an array of a pack", 0},
        RefusalCase{"a_text_of_another_type",
                    [](heldpacks& h) { entryof(h, 1, "pb").descr = "<i2"; }, "pb is <i2, not |u1",
                    1},
        RefusalCase{"a_text_start_of_another_shape",
                    [](heldpacks& h) { entryof(h, 0, "ca_start").shape[0] -= 1; },
                    "ca_start is not of the shape of a pack's", 0},
        RefusalCase{"captures_of_two_lengths",
                    [](heldpacks& h) { entryof(h, 1, "capture_move").shape[0] -= 1; },
                    "capture_move is not as long as capture_points", 1},
        RefusalCase{"starts_short_of_the_end",
                    [](heldpacks& h) { h.put(1, "move_start", 4, 5, 8); },
                    "move_start does not hold together", 1},
        RefusalCase{"starts_that_go_back", [](heldpacks& h) { h.put(1, "pb_start", 2, 1, 8); },
                    "pb_start does not hold together", 1},
        RefusalCase{"starts_not_from_zero", [](heldpacks& h) { h.put(0, "black_start", 0, 1, 8); },
                    "black_start does not hold together", 0},
        RefusalCase{"a_path_start_past_the_path",
                    [](heldpacks& h) { h.put(1, "path_start", 2, 99, 8); },
                    "path_start does not hold together", 1},
        RefusalCase{"a_record_past_the_records", [](heldpacks& h) { h.put(1, "record", 3, 2, 4); },
                    "record 2 of game 3 is past path_start", 1}),
    casename);

TEST(JoinPacks, NoPacksDoNotJoin) { EXPECT_EQ(joinpacks({}).problem, "no packs to join"); }

}  // namespace
