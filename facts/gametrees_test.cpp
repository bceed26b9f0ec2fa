#include "facts/gametrees.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/testtext.h"

namespace {

struct Case {
  const char* name;
  std::string text;
  std::vector<std::string> games;  // the bytes of each game, in order
};

class GetGameTrees : public testing::TestWithParam<Case> {};

TEST_P(GetGameTrees, GivesEachTreeOrTheWholeText) {
  const auto text = marked(GetParam().text);
  std::vector<std::string> games;
  for (const byterange& game : getgametrees(text))
    games.emplace_back(reinterpret_cast<const char*>(text.data() + game.start), game.length);
  EXPECT_EQ(games, GetParam().games);
  EXPECT_EQ(isseveralgames(text), GetParam().games.size() > 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetGameTrees,
    testing::Values(
        Case{"OneTreeIsTheWholeText", " (;SZ[19];B[PD])\n", {" (;SZ[19];B[PD])\n"}},
        Case{"Empty", "", {""}}, Case{"NoTreeAtAll", ";B[PD]", {";B[PD]"}},
        Case{"OneTreeLeftOpen", "(;SZ[19];B[PD]", {"(;SZ[19];B[PD]"}},
        Case{"TwoTrees", "(;B[PD])(;W[DD])", {"(;B[PD])", "(;W[DD])"}},
        Case{"VariationsStayInTheirTree", "(;A(;B)(;C(;D)))(;E)", {"(;A(;B)(;C(;D)))", "(;E)"}},
        Case{"JunkBeforeBetweenAndAfter", "head\n(;A)\r\n xx [(] (;B)tail)", {"(;A)", "(;B)"}},
        Case{"ParensInsideValues", "(;C[(])(;C[)(]D[)])", {"(;C[(])", "(;C[)(]D[)])"}},
        Case{"EscapedBracketStaysInTheValue", "(;C[\\](])(;B)", {"(;C[\\](])", "(;B)"}},
        Case{"EscapedBackslashEndsBeforeTheBracket", "(;C[\\\\])(;B)", {"(;C[\\\\])", "(;B)"}},
        Case{"CloseAtDepthZeroPassedBy", "))(;A))(;B)", {"(;A)", "(;B)"}},
        Case{"LastTreeLeftOpenRunsToTheEnd", "(;A)(;B(;C)", {"(;A)", "(;B(;C)"}},
        Case{"LastValueLeftOpenRunsToTheEnd", "(;A)(;C[ab)", {"(;A)", "(;C[ab)"}},
        Case{"EscapeAtTheEnd", "(;A)(;C[\\", {"(;A)", "(;C[\\"}},
        Case{"ThreeTrees", "(;A)(;B)\n(;C)\n", {"(;A)", "(;B)", "(;C)"}}),
    casename);

// Loading stops at the first 0xFF, and so does the split: what follows it is
// never part of a loaded record.
TEST(GetGameTrees, StopsAtTheEndMarker) {
  const std::string bytes = "(;A)\xFF(;B)";
  const auto text = bytesof(bytes);
  const auto games = getgametrees(text);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].start, 0u);
  EXPECT_EQ(games[0].length, 4u);
  EXPECT_FALSE(isseveralgames(text));
}

}  // namespace
