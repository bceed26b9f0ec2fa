// The saved fuzzing inputs (seed corpus and every input that once broke an
// invariant) and the bundled examples, through the invariant checks of the
// chain and of the pack; plus a short seeded run over random bytes for the
// build that has no fuzzer.
#include "testing/checkrecord.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <vector>

#include "testing/runtool.h"
#include "testing/testtext.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> files(const fs::path& dir) {
  std::vector<fs::path> found;
  if (fs::is_directory(dir))
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) found.push_back(e.path());
  return found;
}

const fs::path source = SGFNUM_SOURCE_DIR;

// The chain's invariants and the pack's, over the seeds of both fuzzers.
TEST(SavedInputs, KeepEveryInvariant) {
  std::size_t seen = 0;
  for (const char* dir :
       {"fuzz/corpus/convert", "fuzz/corpus/pack", "fuzz/regressions", "examples"}) {
    for (const auto& file : files(source / dir)) {
      const std::string bytes = readfile(file);
      EXPECT_EQ(checkrecord(bytesof(bytes)), "") << file;
      EXPECT_EQ(checkpacked(bytesof(bytes)), "") << file;
      ++seen;
    }
  }
  EXPECT_GT(seen, 0u) << "no saved inputs found below " << source;
}

// A record of several games, two of them the same, one cut at a 0xFF: its
// pack is the same bytes however many threads write it, a stretch of one
// game at a time, and counts what its games are.
TEST(SavedInputs, SeveralGamesPackTheSameOnThreads) {
  const std::string game = "(;SZ[9]PB[b]AB[cc];B[dd];W[ee]C[a (note)];B[ff])\n";
  const std::string record =
      game + "(;SZ[9];B[aa];W[aa])\n" + game + "(;SZ[9];B[bb]C[\xFF];W[cc])(;SZ[13])";
  EXPECT_EQ(checkpacked(bytesof(record)), "");
}

TEST(SavedInputs, ElimvarAgreesWithTheRewrite) {
  for (const char* dir : {"fuzz/corpus/elimvar", "fuzz/regressions"})
    for (const auto& file : files(source / dir))
      EXPECT_EQ(checkelimvar(bytesof(readfile(file))), "") << file;
}

// Random mutations of a small record and of a longer one (long enough for
// every block scan): bytes replaced, inserted and cut.
TEST(RandomRecords, KeepEveryInvariant) {
  std::mt19937 random(4242);
  std::string moves;
  for (int k = 0; k < 40; ++k)
    moves += std::string(k % 2 == 0 ? ";B[" : ";W[") + static_cast<char>('a' + k % 19) +
             static_cast<char>('s' - k % 19) + (k % 7 == 3 ? "]C[a note (with parens)]\n" : "]\n");
  const std::string seeds[] = {
      "(;GM[1]SZ[19]AB[dd][pp]AW[dp]C[note\\]]PC[x];B[pd];W[]C[c](;B[qq];W[cc])(;B[cd]))",
      "(;GM[1]FF[4]CA[UTF-8]SZ[19]KM[6.5]\nPB[Black Player]PW[White Player]\nAB[dd][pp]AW[dp]\n" +
          moves + "(" + moves + ")\n(;B[cd];W[dc]))\n"};
  const std::string extra = "()[];BWCAZS\\ \n19\xff\xc8";
  for (const auto& seed : seeds) {
    for (int round = 0; round < 20000; ++round) {
      std::string record = seed;
      const int edits = 1 + static_cast<int>(random() % 6);
      for (int e = 0; e < edits && !record.empty(); ++e) {
        const std::size_t at = random() % record.size();
        const char c = extra[random() % extra.size()];
        switch (random() % 3) {
          case 0: record[at] = c; break;
          case 1: record.insert(at, 1, c); break;
          default: record.erase(at, 1 + random() % 4); break;
        }
      }
      ASSERT_EQ(checkrecord(bytesof(record)), "") << "record: " << record;
    }
  }
}

}  // namespace
