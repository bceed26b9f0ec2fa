// Training positions built with the processor's widest blocks against the
// plain 16-byte form, over every position of a long game with captures and
// passes, each under its own symmetry. (python/features_test.py checks the
// widest form against a replay of its own.)
#include "pack/packfeatures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "pack/packfile.h"
#include "pack/packposition.h"
#include "testing/packrecords.h"
#include "testing/runtool.h"
#include "testing/testtext.h"

namespace {

// Seven stones taken and two passes among 64 moves on 9×9, then the same
// game's first moves on 19×19, for a second size.
const std::vector<record> records = {
    {"0.sgf",
     "(;SZ[9]RE[W+R];B[id];W[ib];B[dd];W[bf];B[fi];W[fd];B[ba];W[ea];B[db];W[fb];B[hh]"
     ";W[ie];B[he];W[ce];B[bg];W[bh];B[da];W[ac];B[ch];W[ic];B[ad];W[af];B[ia];W[gh]"
     ";B[be];W[dc];B[gi];W[hb];B[di];W[df];B[];W[ig];B[bd];W[fg];B[eg];W[ae];B[eh]"
     ";W[ge];B[cf];W[hg];B[dh];W[ai];B[ef];W[de];B[ci];W[bi];B[ah];W[];B[fe];W[ii]"
     ";B[hi];W[ha];B[ai];W[cc];B[dg];W[ia];B[hd];W[bc];B[ei];W[cd];B[ga];W[aa];B[gg]"
     ";W[ab])"},
    {"1.sgf",
     "(;SZ[19]RE[B+R];B[id];W[ib];B[dd];W[bf];B[fi];W[fd];B[ba];W[ea];B[db];W[fb]"
     ";B[hh];W[ie];B[he];W[ce];B[bg];W[bh];B[da];W[ac];B[ch];W[ic];B[ad];W[af];B[ia]"
     ";W[];B[pp])"},
};

TEST(Features, TheWidestBlocksBuildAsTheNarrowOnes) {
  const scratchfolder scratch;
  const std::string file = packof(scratch, records);
  const std::span<const unsigned char> bytes = bytesof(file);
  const packindex index = readpackindex(bytes);
  ASSERT_EQ(index.problem, "");
  packgames games;
  ASSERT_EQ(getpackgames(index, bytes, games), "");
  std::vector<std::int64_t> starts;
  ASSERT_EQ(countpositions(games, starts), "");
  ASSERT_EQ(starts.size(), 3u);
  ASSERT_EQ(starts[1], 64);

  for (std::size_t g = 0; g < 2; ++g) {
    std::vector<std::int64_t> positions;
    std::vector<std::uint8_t> each;
    for (std::int64_t p = starts[g]; p < starts[g + 1]; ++p) {
      positions.push_back(p);
      each.push_back(static_cast<std::uint8_t>(p % symmetries));
    }
    featurefault fault;
    std::vector<std::uint64_t> of;
    const int lines = linesofpositions(games, starts, positions, of, fault);
    ASSERT_EQ(fault.what, featurefault::kind::none);
    for (const int history : {1, 3, 8}) {
      // Takes whether wide blocks may be used; gives the features' bytes.
      const auto build = [&](bool wide) {
        std::vector<std::uint8_t> x(positions.size() * static_cast<std::size_t>(2 * history + 1) *
                                    static_cast<std::size_t>(lines * lines));
        std::vector<std::int16_t> policy(positions.size());
        std::vector<std::int8_t> value(positions.size());
        const featurefault found = buildfeatures(
            games, starts, {positions, of, each, 0, history, 1, wide}, lines, {x, policy, value});
        EXPECT_EQ(found.what, featurefault::kind::none);
        return std::tuple(x, policy, value);
      };
      EXPECT_EQ(build(true), build(false)) << "lines " << lines << ", history " << history;
    }
  }
}

}  // namespace
