#include "reduce/elimextra.h"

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

class ElimExtra : public testing::TestWithParam<Case> {};

TEST_P(ElimExtra, KeepsParenthesesAndMoveNodes) {
  auto text = marked(GetParam().in);
  const std::size_t n = elimextra(text);
  EXPECT_EQ(shown(text, n), GetParam().out + "<END>");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElimExtra,
    testing::Values(Case{"RootSetupAndAnnotationsGo",
                         "(;GM[1]FF[4]SZ[19]AB[DD][PP];B[PD]BL[30];W[DD](;B[QQ])(;B[CC];W[]))",
                         "(;B[PD];W[DD](;B[QQ])(;B[CC];W[]))"},
                    Case{"SetupNodeVanishes", "(;SZ[9];AB[CC];W[EE])", "(;W[EE])"},
                    Case{"OtherBPropertyFirstKeepsOnlyIt", "(;BL[30]B[PD])", "(;BL[30])"},
                    Case{"MoveAfterAnotherPropertyDropped", "(;N[NAME]B[PD];W[DD])", "(;W[DD])"},
                    Case{"EscapedBracketEndsAValue", "(;GN[A\\]B];B[PD])", "(;B[PD])"},
                    Case{"ByteAfterTheLetterIsNotExamined", "(;B]X];W[DD])", "(;B]X];W[DD])"},
                    Case{"ParenthesisInsideAValueIsData", "(;GN[(];B[PD])", "(;B[PD])"},
                    Case{"TruncatedNodeCopiedWithoutTheMarker", "(;B[PD];W[PD", "(;B[PD];W[PD"},
                    Case{"TruncatedAfterTheLetter", "(;B[PD];W", "(;B[PD];W"},
                    Case{"TruncatedAfterTheBracket", "(;B[PD];W[", "(;B[PD];W["},
                    Case{"TruncatedValueEndsTheScan", "(;B[PD]GN[OPEN (;W", "(;B[PD]"},
                    Case{"SemicolonAtTheEnd", "(;B[PD];", "(;B[PD]"},
                    Case{"OnlyTheMarker", "", ""}),
    casename);

TEST(ElimExtraDifferential, MatchesThePlainForm) {
  std::mt19937 random(17);
  const std::string pieces[] = {";B[PD]", ";W[]", ";B", ";W[", "]", "[", "(",  ")",
                                "BL[30]", "N[X]", ";",  "PD",  "B", "W", "]]", "[]"};
  for (int round = 0; round < 20000; ++round) {
    const std::string text = randomtext(random, pieces, 30);
    auto in = marked(text);
    const std::size_t n = elimextra(in);
    ASSERT_EQ(shown(in, n), plainelimextra(text) + "<END>") << "text: " << text;
  }
}

// In place, a kept node lands less than its own length behind where it was
// read while few bytes have been dropped: nodes right after one dropped
// byte, runs of empty variations, and a long main line after a short root.
TEST(ElimExtraInPlace, NodesJustBehindTheReadMatchThePlainForm) {
  std::string moves;
  for (int k = 0; k < 40; ++k) moves += k % 5 == 4 ? ";W[]" : (k % 2 == 0 ? ";B[PD]" : ";W[DD]");
  const std::string texts[] = {
      "(" + moves + ")",
      "X" + moves,
      "(;" + moves + "(;B[QQ])(;W[]))",
      std::string(30, '(') + moves + std::string(30, ')'),
      "(;B[PD]" + std::string(50, '(') + std::string(50, ')') + moves + ")",
      "(;B[PD]()()()()()()()()()()()()();W[DD]()()()" + moves + ")",
      "(;SZ[19]" + moves + ";B[PDQ]X;W[D" + moves + ")",
      "(;B[PD]BL[30]" + moves + ";BL[1]B[PD]" + moves + ")"};
  for (const auto& text : texts) {
    auto in = marked(text);
    const std::size_t n = elimextra(in);
    ASSERT_EQ(shown(in, n), plainelimextra(text) + "<END>") << "text: " << text;
  }
}

// Long seeded random texts, mostly point nodes, so that the runs of eight
// nodes kept at once start and stop at every offset, with passes, values,
// parentheses and nodes cut short among them.
TEST(ElimExtraDifferential, LongNodeRunsMatchThePlainForm) {
  std::mt19937 random(61);
  const std::string pieces[] = {";B[PD]", ";W[DD]", ";B[QQ]", ";W[CC]", ";B[PD]", ";W[DD]",
                                ";B[]",   "(",      ")",      "BL[30]", ";W[P]",  ";B[PDX]",
                                "N[X]",   ";B]X]",  ";",      "[]"};
  for (int round = 0; round < 5000; ++round) {
    const std::string text = randomtext(random, pieces, 120);
    auto in = marked(text);
    const std::size_t n = elimextra(in);
    ASSERT_EQ(shown(in, n), plainelimextra(text) + "<END>") << "text: " << text;
  }
}

}  // namespace
