/*
 * Pins the path hash to literal values, then checks the split built on it and the reading of a
 * shard's text. The hash and the parser are each driven by a table of cases, while the split is
 * tried on generated paths. The split tests use no literal hash, so a changed hash function shows
 * in the first table.
 */
#include "tree/shard.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/testtext.h"

namespace {

struct Hash {
  const char* name;
  std::string path;
  std::uint64_t hash;
};

class PathHash : public testing::TestWithParam<Hash> {};

// Fixed values: a change of hash function, or of the bytes it is fed, shows
// here, since other tools compute the same shards.
TEST_P(PathHash, IsFixed) { EXPECT_EQ(pathhash(GetParam().path), GetParam().hash); }

// The empty path never enters the loop, so its value is the offset basis itself. HighBytes has
// bytes above 0x7F, which hash differently if taken as signed.
INSTANTIATE_TEST_SUITE_P(
    Table, PathHash,
    testing::Values(Hash{"Empty", "", 0xcbf29ce484222325u},
                    Hash{"OneLetter", "a", 0xaf63dc4c8601ec8cu},
                    Hash{"Word", "foobar", 0x85944171f73967e8u},
                    Hash{"PathWithFolders", "2024/spring open/g 1.sgf", 0xf84408f82b3ad24au},
                    Hash{"HighBytes", std::string("\xff\x80/x.sgf"), 0x11362adee5fcd5afu},
                    Hash{"Newline", "new\nline.sgf", 0x8ca036db6f8037fdu}),
    casename);

TEST(Shard, IsTheHashModuloTheCount) {
  EXPECT_EQ(shardof("2024/a.sgf", 1), 0u);
  EXPECT_EQ(shardof("2024/a.sgf", 7), pathhash("2024/a.sgf") % 7);
}

// Every path falls in exactly one shard, for any count, and the shards
// between them hold every path.
TEST(Shard, SplitsCoverEveryPathOnce) {
  std::vector<std::string> paths;
  // The number k makes each path distinct, over 13 folders: k = 14 gives d1/g14.sgf.
  for (int k = 0; k < 500; ++k) {
    std::string path = "d";
    path.append(std::to_string(k % 13)).append("/g").append(std::to_string(k)).append(".sgf");
    paths.push_back(path);
  }
  for (std::uint64_t count : {1u, 2u, 7u}) {
    std::map<std::uint64_t, int> sizes;
    for (const auto& p : paths) {
      int hits = 0;
      for (std::uint64_t i = 0; i < count; ++i) hits += shardof(p, count) == i ? 1 : 0;
      EXPECT_EQ(hits, 1) << p;
      ++sizes[shardof(p, count)];
    }
    // A shard enters the map only when a path falls in it, so the size equals the count only if
    // none is empty. Paths and hash are fixed, so the result is the same on every run.
    EXPECT_EQ(sizes.size(), count) << "some shard got nothing of 500 paths";
  }
}

// For a text to be refused, index and count are not read and stand at 0.
struct Selection {
  const char* name;
  const char* text;
  bool good;
  std::uint64_t index;
  std::uint64_t count;
};

class ParseShard : public testing::TestWithParam<Selection> {};

TEST_P(ParseShard, AcceptsOnlyIndexBelowCount) {
  const auto selection = parseshard(GetParam().text);
  ASSERT_EQ(selection.has_value(), GetParam().good);
  // Refused texts end here, as there is no value to look into.
  if (selection) {
    EXPECT_EQ(selection->index, GetParam().index);
    EXPECT_EQ(selection->count, GetParam().count);
  }
}

// TwoSlashes splits at the first slash, leaving "4/5" as the count, which is not a decimal number.
// Overflow's count is above 18446744073709551615, the largest 64-bit value.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseShard,
    testing::Values(
        Selection{"First", "0/4", true, 0, 4}, Selection{"Last", "3/4", true, 3, 4},
        Selection{"One", "0/1", true, 0, 1}, Selection{"Big", "99/100", true, 99, 100},
        Selection{"IndexIsCount", "3/3", false, 0, 0}, Selection{"Negative", "-1/4", false, 0, 0},
        Selection{"Letters", "a/b", false, 0, 0}, Selection{"ZeroCount", "0/0", false, 0, 0},
        Selection{"NoSlash", "3", false, 0, 0}, Selection{"Empty", "", false, 0, 0},
        Selection{"NoIndex", "/4", false, 0, 0}, Selection{"Plus", "+1/4", false, 0, 0},
        Selection{"Blank", "1 /4", false, 0, 0}, Selection{"TwoSlashes", "1/4/5", false, 0, 0},
        Selection{"Overflow", "0/99999999999999999999", false, 0, 0}),
    casename);

}  // namespace
