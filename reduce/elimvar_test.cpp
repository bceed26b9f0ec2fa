#include "reduce/elimvar.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/elimvar_reference.h"
#include "testing/testtext.h"

namespace {

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

// Takes a marked text; gives what elimvar leaves of it, rewriting a copy in
// place in a buffer of exactly its size.
std::vector<unsigned char> run(std::vector<unsigned char> text) {
  text.resize(elimvar(text));
  return text;
}

class ElimVar : public testing::TestWithParam<Case> {};

TEST_P(ElimVar, KeepsTheFirstVariationAtEveryBranch) {
  const auto out = run(marked(GetParam().in));
  EXPECT_EQ(shown(out, out.size()), GetParam().out + "<END>");
  EXPECT_EQ(out, elimvarreference(marked(GetParam().in)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElimVar,
    testing::Values(
        Case{"OneBranch", "(;B[AA];W[BB](;B[CC];W[DD])(;B[EE];W[FF]))", ";B[AA];W[BB];B[CC];W[DD]"},
        Case{"NestedBranches", "(;B[AA](;W[BB](;B[CC])(;B[DD]))(;W[EE]))", ";B[AA];W[BB];B[CC]"},
        Case{"ManySiblings", "(;B[AA](;W[BB])(;W[CC])(;W[DD])(;W[EE]))", ";B[AA];W[BB]"},
        Case{"TwoGameTrees", "(;B[AA];W[BB])(;B[CC])", ";B[AA];W[BB]"},
        Case{"NoVariation", "(;B[AA];W[BB])", ";B[AA];W[BB]"}, Case{"EmptyTree", "()", ""},
        Case{"NestedEmptyTree", "(())", ""}, Case{"OnlyTheMarker", "", ""},
        Case{"UnclosedLaterVariationGoesToTheEnd", "(;B[AA](;W[BB])(;W[CC];B[DD]", ";B[AA];W[BB]"},
        Case{"UnclosedMainLineKept", "(;B[AA](;W[BB]", ";B[AA];W[BB]"},
        Case{"StrayCloseMakesLaterTextASibling", "(;B[AA]))(;W[BB]);B[CC]", ";B[AA];B[CC]"}),
    casename);

// Random texts of parentheses and move nodes, balanced or not, against the
// plain iterative rewrite. Seeded, so a failure names a reproducible text.
TEST(ElimVarDifferential, MatchesTheIterativeRewrite) {
  std::mt19937 random(20261222);
  const std::string pieces[] = {"(", ")", "(", ")", ";B[AA]", ";W[]", ";B", "X"};
  for (int round = 0; round < 100000; ++round) {
    const std::string text = randomtext(random, pieces, 24);
    const auto in = marked(text);
    ASSERT_EQ(run(in), elimvarreference(in)) << "text: " << text;
  }
}

TEST(ElimVarDepth, MillionNestedLevelsNeedNoStack) {
  const std::size_t depth = 1000000;
  std::string text(depth, '(');
  text += ";B[AA]";
  text += std::string(depth, ')');
  text += "(;W[BB])";
  const auto out = run(marked(text));
  EXPECT_EQ(shown(out, out.size()), ";B[AA]<END>");
}

// In place, the write position stays within a block of the read position
// while fewer than sixteen bytes have been dropped: a long main line after
// the first parenthesis, a parenthesis at every offset of a block, empty
// variations one after another, and long runs of parentheses.
TEST(ElimVarInPlace, WriteCloseBehindTheReadMatchesTheRewrite) {
  std::string moves;
  for (int k = 0; k < 30; ++k) moves += k % 2 == 0 ? ";B[PD]" : ";W[DD]";
  std::vector<std::string> texts = {
      "(" + moves + ")", "(" + moves + "(" + moves + ")(" + moves + "))",
      "(;B[AA]" + std::string(40, '(') + moves + std::string(40, ')') + moves + ")",
      "(;B[AA]()()()()()()()()()()()()()()()()()()" + moves + ")",
      "(;B[AA](;W[BB])()()()()()()()()()()()()()" + moves + ")",
      "((((((((((((((((((((" + moves + "))))))))))))))))))))(;B[CC])",
      moves + ")" + moves + "(" + moves,
      // Runs of later siblings, ending at every offset of a block.
      "(;B[AA](;W[BB])" + std::string(200, '(') + std::string(200, ')') + "(;B[CC])(;W[DD])" +
          moves + ")",
      "(;B[AA](;W[BB])(;B[CC](;W[DD])(;W[EE]))(;B[FF])()()(" + moves + ")X" + moves + ")"};
  for (std::size_t offset = 0; offset < 20; ++offset) {
    const std::string head = moves.substr(0, offset);
    texts.push_back("(" + head + "(" + moves + ")(;W[]))" + moves);
    texts.push_back(head + "(()" + moves + "(;B[EE])" + moves);
    texts.push_back("(;B[AA](;W[BB])(" + head + ")()(" + head + "))" + moves);
  }
  for (const auto& text : texts) {
    const auto in = marked(text);
    ASSERT_EQ(run(in), elimvarreference(in)) << "text: " << text;
  }
}

}  // namespace
