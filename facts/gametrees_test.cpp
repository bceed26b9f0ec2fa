#include "facts/gametrees.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/testtext.h"

namespace {

// The split written the plain way, a byte at a time: takes the bytes (up to
// the first 0xFF, unless whole); gives the game trees as getgametrees does,
// and the count of trees seen.
std::vector<std::string> plaingametrees(const std::string& bytes, std::size_t& seen,
                                        bool whole = false) {
  const std::string text = whole ? bytes : bytes.substr(0, bytes.find('\xFF'));
  std::vector<std::string> trees;
  std::size_t depth = 0, open = 0;
  seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[') {
      for (++i; i < text.size() && text[i] != ']'; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '(' && depth++ == 0) {
      open = i;
      ++seen;
    } else if (c == ')' && depth > 0 && --depth == 0) {
      trees.push_back(text.substr(open, i + 1 - open));
    }
  }
  if (depth > 0) trees.push_back(text.substr(open));
  if (trees.size() < 2) return {text};
  return trees;
}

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

// The block scan against the plain one, on random texts of the bytes that
// matter, long enough to cross many blocks of sixteen and thirty-two bytes;
// half of them without a backslash, as most records' blocks are.
TEST(GetGameTrees, AgreesWithThePlainSplitOnRandomTexts) {
  const std::vector<std::string> pieces = {"(",  ")",  "[",  "]",  "\\", "\\]", "\\\\", ";B",
                                           "AB", "  ", "\n", "(;", ")(", "[P]", "C[(",  "\xFF"};
  const std::vector<std::string> unescaped = {"(",    ")",    "[",   "]",  ";B[PD]", "AB",
                                              "  ",   "\n",   "(;",  ")(", "[P]",    "C[(",
                                              "C[)]", "\xFF", "[[]", "]]", ";W[]"};
  std::mt19937 random(20261224);
  std::size_t several = 0;
  for (unsigned round = 0; round < 40000; ++round) {
    // Every other text whole: a raw record's bytes, 0xFF among them.
    const bool whole = round % 2 == 1;
    const std::string bytes =
        randomtext(random, round % 4 < 2 ? pieces : unescaped, 1 + round / 4 % 60);
    std::size_t seen = 0;
    const std::vector<std::string> want = plaingametrees(bytes, seen, whole);
    const auto text = bytesof(bytes);
    std::vector<std::string> got;
    for (const byterange& game : getgametrees(text, whole))
      got.emplace_back(bytes.substr(game.start, game.length));
    ASSERT_EQ(got, want) << bytes << whole;
    ASSERT_EQ(isseveralgames(text, whole), seen >= 2) << bytes << whole;
    if (seen >= 2) {
      ++several;
      // Batches of one to three trees give the same trees, then none.
      std::vector<std::string> batched;
      std::size_t from = 0;
      for (std::size_t most = 1 + round % 3;;) {
        const std::vector<byterange> batch = getsomegametrees(text, from, most, whole);
        ASSERT_LE(batch.size(), most);
        if (batch.empty()) break;
        for (const byterange& game : batch)
          batched.emplace_back(bytes.substr(game.start, game.length));
      }
      ASSERT_EQ(batched, want) << bytes << whole;
    }
  }
  EXPECT_GT(several, 4000u);
}

// Loading stops at the first 0xFF, and so does the split: what follows it is
// never part of a loaded record. Whole, the split reads past every 0xFF, in
// a value or between trees, and only the trees' structure tells them.
TEST(GetGameTrees, StopsAtTheEndMarkerUnlessWhole) {
  const std::string bytes = "(;A)\xFF(;C[\xFF)\\\xFF](;B)\xFF)(;D)";
  const auto text = bytesof(bytes);
  const auto games = getgametrees(text);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].start, 0u);
  EXPECT_EQ(games[0].length, 4u);
  EXPECT_FALSE(isseveralgames(text));
  std::vector<std::string> whole;
  for (const byterange& game : getgametrees(text, true))
    whole.emplace_back(bytes.substr(game.start, game.length));
  EXPECT_EQ(whole, (std::vector<std::string>{"(;A)", "(;C[\xFF)\\\xFF](;B)\xFF)", "(;D)"}));
  EXPECT_TRUE(isseveralgames(text, true));
}

}  // namespace
