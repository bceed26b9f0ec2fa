#include "reduce/elimcomm.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/testtext.h"

namespace {

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

std::string run(const std::string& in) {
  const auto src = marked(in);
  std::vector<unsigned char> dst(src.size());
  const std::size_t n = elimcomm(src, dst);
  return shown(dst, n);
}

class ElimComm : public testing::TestWithParam<Case> {};

TEST_P(ElimComm, GivesTheCommentFreeText) {
  EXPECT_EQ(run(GetParam().in), GetParam().out + "<END>");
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

TEST(ElimCommLimits, DestinationOfExactSizeSuffices) {
  // Every byte kept: the result fills the destination exactly.
  const auto src = marked("(;B[PD])");
  std::vector<unsigned char> dst(src.size());
  EXPECT_EQ(elimcomm(src, dst), src.size());
  EXPECT_EQ(dst.back(), endmarker);
}

// The stage written the plain way, a byte at a time, to check the block
// scans of the real one against.
std::string plainelimcomm(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    const char c = in[i];
    if (c == 'C' && i + 1 < in.size() && in[i + 1] == '[' && (i == 0 || in[i - 1] != 'P')) {
      std::size_t k = i + 2;
      while (k < in.size() && !(in[k] == ']' && in[k - 1] != '\\')) ++k;
      i = k < in.size() ? k + 1 : k;
      continue;
    }
    if (!(c == ' ' || (c >= '\t' && c <= '\r'))) out += c;
    ++i;
  }
  return out;
}

// Seeded random texts, long enough for the block scans, rich in white
// space, comments, escapes and near-misses such as PC[ and C at block edges.
TEST(ElimCommDifferential, MatchesTheByteAtATimeForm) {
  std::mt19937 random(99);
  const std::string pieces[] = {" ",   "\n", "\r\n", "\t", ";B[PD]", "C[", "]",          "\\]",
                                "PC[", "C",  "[",    "AB", "(",      ")",  "XYZWVUTSRQ", "\v\f"};
  for (int round = 0; round < 20000; ++round) {
    const std::string text = randomtext(random, pieces, 40);
    ASSERT_EQ(run(text), plainelimcomm(text) + "<END>") << "text: " << text;
  }
}

}  // namespace
