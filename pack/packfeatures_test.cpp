// Training positions built with the processor's widest blocks against the
// plain 16-byte form, over every position of a long game with captures and
// passes, each under its own symmetry. (python/features_test.py checks the
// widest form against a replay of its own.)
#include "pack/packfeatures.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "pack/pack.h"
#include "pack/packfile.h"
#include "pack/packposition.h"
#include "testing/loadmemory.h"
#include "testing/runtool.h"
#include "testing/testtext.h"

namespace {

// Seven stones taken and two passes among 64 moves on 9×9, then the same
// game's first moves on 19×19, for a second size.
const char* const records[] = {
    "(;SZ[9]RE[W+R];B[id];W[ib];B[dd];W[bf];B[fi];W[fd];B[ba];W[ea];B[db];W[fb];B[hh];W[ie];B[he]"
    ";W[ce];B[bg];W[bh];B[da];W[ac];B[ch];W[ic];B[ad];W[af];B[ia];W[gh];B[be];W[dc];B[gi];W[hb]"
    ";B[di];W[df];B[];W[ig];B[bd];W[fg];B[eg];W[ae];B[eh];W[ge];B[cf];W[hg];B[dh];W[ai];B[ef];W[de]"
    ";B[ci];W[bi];B[ah];W[];B[fe];W[ii];B[hi];W[ha];B[ai];W[cc];B[dg];W[ia];B[hd];W[bc];B[ei];W[cd]"
    ";B[ga];W[aa];B[gg];W[ab])",
    "(;SZ[19]RE[B+R];B[id];W[ib];B[dd];W[bf];B[fi];W[fd];B[ba];W[ea];B[db];W[fb];B[hh];W[ie];B[he]"
    ";W[ce];B[bg];W[bh];B[da];W[ac];B[ch];W[ic];B[ad];W[af];B[ia];W[];B[pp])",
};

TEST(Features, TheWidestBlocksBuildAsTheNarrowOnes) {
  const scratchfolder scratch;
  packrows rows;
  for (std::size_t k = 0; k < std::size(records); ++k) {
    loadedbytes loaded = loadmemory(bytesof(records[k]), true);
    packrecord(rows, std::to_string(k) + ".sgf", {loaded.text.get(), loaded.length});
  }
  const std::string path = scratch / "p.npz";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(writepackto(fd, std::span<const packrows>(&rows, 1)), 0);
  ASSERT_EQ(close(fd), 0);
  const std::string file = readfile(path);
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(file.data()),
                                             file.size());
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
