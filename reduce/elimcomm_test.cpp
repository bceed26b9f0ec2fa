#include "reduce/elimcomm.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/plainstages.h"
#include "testing/testtext.h"

namespace {

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

// Takes plain text and a packing; gives what elimcomm leaves of it, packing
// that way, rewriting it in place in a buffer of exactly the marked text's size.
std::string run(const std::string& in, blockpacking packing) {
  auto text = marked(in);
  const std::size_t n = elimcommwith(text, packing);
  return shown(text, n);
}

std::string run(const std::string& in) {
  auto text = marked(in);
  const std::size_t n = elimcomm(text);
  return shown(text, n);
}

// The packings this processor has: the runs always, the shuffle where it can.
std::vector<blockpacking> packings() {
  std::vector<blockpacking> have{blockpacking::runs};
  if (fastestpacking() == blockpacking::shuffle) have.push_back(blockpacking::shuffle);
  return have;
}

class ElimComm : public testing::TestWithParam<Case> {};

TEST_P(ElimComm, GivesTheCommentFreeText) {
  EXPECT_EQ(run(GetParam().in), GetParam().out + "<END>");
  for (const blockpacking packing : packings())
    EXPECT_EQ(run(GetParam().in, packing), GetParam().out + "<END>");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElimComm,
    testing::Values(Case{"CommentAndBlanksGo", "(;GM[1] C[HELLO WORLD] ;B[PD]\n;W[DD])",
                         "(;GM[1];B[PD];W[DD])"},
                    Case{"EscapedBracketDoesNotEnd", "(;C[A\\]B];B[PD])", "(;;B[PD])"},
                    Case{"EmptyAndConsecutiveComments", "(;C[]C[X];B[PD])", "(;;B[PD])"},
                    Case{"BackslashAtTheEndRunsOn", "(;C[PATH\\];B[PD]X];W[DD])", "(;X];W[DD])"},
                    Case{"CommentFirstInTheText", "C[X](;B[PD])", "(;B[PD])"},
                    Case{"PointValueEndingInCKept", "(;B[PC];W[DC])", "(;B[PC];W[DC])"},
                    Case{"PlaceKeptWithoutBlanks", "(;PC[TOKYO JAPAN];B[PD])",
                         "(;PC[TOKYOJAPAN];B[PD])"},
                    Case{"OtherPropertyEndingInCCut", "(;GC[GAME NOTE];B[PD])", "(;G;B[PD])"},
                    Case{"WhiteSpaceGoesInsideValues", "(;PB[RAV UDARO]\t\r\n\v\f;B[PD])",
                         "(;PB[RAVUDARO];B[PD])"},
                    Case{"HighBytesAreNoWhiteSpace", "(;PB[\xA0\x85])", "(;PB[\xA0\x85])"},
                    Case{"CommentAtTheVeryEnd", "(;B[PD]C[END]", "(;B[PD]"},
                    Case{"CommentBeforeTheClose", "(;B[PD]C[END])", "(;B[PD])"},
                    Case{"UnclosedCommentDropsTheRest", "(;B[PD]C[NEVER (;W", "(;B[PD]"},
                    Case{"OnlyTheMarker", "", ""}, Case{"CAtTheEnd", "(;B[PD])C", "(;B[PD])C"}),
    casename);

TEST(ElimCommLimits, NothingDroppedKeepsTheWholeBuffer) {
  // Every byte kept: the result fills the buffer exactly.
  auto text = marked("(;B[PD])");
  EXPECT_EQ(elimcomm(text), text.size());
  EXPECT_EQ(text.back(), endmarker);
}

// Seeded random texts, long enough for the block scans, rich in white
// space, comments, escapes and near-misses such as PC[ and C at block edges.
TEST(ElimCommDifferential, MatchesTheByteAtATimeForm) {
  std::mt19937 random(99);
  const std::string pieces[] = {" ",   "\n", "\r\n", "\t", ";B[PD]", "C[", "]",          "\\]",
                                "PC[", "C",  "[",    "AB", "(",      ")",  "XYZWVUTSRQ", "\v\f"};
  for (int round = 0; round < 20000; ++round) {
    const std::string text = randomtext(random, pieces, 40);
    for (const blockpacking packing : packings())
      ASSERT_EQ(run(text, packing), plainelimcomm(text) + "<END>") << "text: " << text;
  }
}

// In place, the write position trails the read position by fewer than
// sixteen bytes until that many have been dropped: texts whose first drops
// come one at a time, far apart or in a long run, then long kept stretches
// and more drops, each at every offset from a block's start.
TEST(ElimCommInPlace, WriteCloseBehindTheReadMatchesThePlainForm) {
  const std::string kept = "(;B[PD];W[DD];B[QQ];W[CC];B[AA];W[BB];B[EE];W[FF];B[GG];W[HH])";
  const std::string starts[] = {"",
                                " ",
                                "\n\n\n",
                                std::string(15, ' '),
                                std::string(16, '\t'),
                                std::string(17, '\n'),
                                "C[X]",
                                ";B[PD]C[A COMMENT RIGHT AFTER A MOVE]",
                                "PC[P]C[Q]",
                                " P C[R]"};
  const std::string middles[] = {"",
                                 " ",
                                 "\r\n",
                                 "C[]",
                                 ";W[DD]C[NOTE];B[QQ]C[AGAIN]",
                                 std::string(40, ' ') + "C[LONG]" + std::string(40, '\n'),
                                 "PC[KEPT C[ ]"};
  for (const auto& start : starts)
    for (const auto& middle : middles)
      for (std::size_t offset = 0; offset < 20; ++offset) {
        const std::string text =
            std::string(offset, 'X') + start + kept + middle + kept + start + kept;
        for (const blockpacking packing : packings())
          ASSERT_EQ(run(text, packing), plainelimcomm(text) + "<END>") << "text: " << text;
      }
}

// Once more than sixteen bytes are dropped, a block with blanks is packed in
// two halves, the second stored right after the first's kept bytes: at any
// byte, whatever the buffer's alignment. Each text drops 17 blanks, then
// blocks with one to seven blanks in their first half, from every offset.
TEST(ElimCommInPlace, PackedHalvesStoreAtEveryAlignment) {
  const std::string kept = "(;B[PD];W[DD];B[QQ];W[CC])";
  for (std::size_t offset = 0; offset < 16; ++offset)
    for (std::size_t blanks = 1; blanks < 8; ++blanks) {
      std::string block = "ABCDEFGHIJKLMNOP";
      for (std::size_t lane = 0; lane < blanks; ++lane) block[lane] = ' ';
      std::string text = std::string(offset, 'X') + std::string(17, '\n');
      for (int round = 0; round < 4; ++round) text += block;
      text += kept;
      for (const blockpacking packing : packings())
        ASSERT_EQ(run(text, packing), plainelimcomm(text) + "<END>") << "text: " << text;
    }
}

// Long random texts, mostly kept runs with sparse drops, so that the block
// paths run at every gap from none to many blocks.
TEST(ElimCommInPlace, LongSparseTextsMatchThePlainForm) {
  std::mt19937 random(7);
  const std::string pieces[] = {";B[PD]", ";W[DD]",     "(", ")",  "XYZWVUTSRQPONM",
                                ";B[PC]", "AB[DD][PP]", " ", "\n", "C[NOTE]",
                                "PC[",    "C"};
  for (int round = 0; round < 3000; ++round) {
    const std::string text = randomtext(random, pieces, 120);
    for (const blockpacking packing : packings())
      ASSERT_EQ(run(text, packing), plainelimcomm(text) + "<END>") << "text: " << text;
  }
}

}  // namespace
