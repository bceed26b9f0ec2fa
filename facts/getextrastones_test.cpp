/*
 * Checks the point lines gathered for added stones: a table spells out the exact output for both
 * colours, and seeded random texts are compared with a plain form of the same search. Both tests
 * call the overload that finds the first move node itself, so the one taking that index is reached
 * only through it.
 */
#include "facts/getextrastones.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "testing/plainstages.h"
#include "testing/testtext.h"

namespace {

struct Case {
  const char* name;
  std::string text;
  // Each line is the decimal values of a point's two bytes run together, then CR LF: "DP" gives
  // "6880\r\n", as D is 68 and P is 80.
  std::string black;
  std::string white;
};

class GetExtraStones : public testing::TestWithParam<Case> {};

TEST_P(GetExtraStones, GivesBothColoursPointLines) {
  const auto text = marked(GetParam().text);
  std::string black;
  std::string white;
  getextrastones(text, black, 0);
  getextrastones(text, white, 1);
  EXPECT_EQ(black, GetParam().black);
  EXPECT_EQ(white, GetParam().white);
}

// A list goes on only while two bytes stand between brackets: in "[DD:FF]" the fourth byte is ':'
// and not ']', so the stones after it are dropped too.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetExtraStones,
    testing::Values(
        Case{"BothColours", "(;SZ[19]AB[DD][PP]AW[DP];B[PD])", "6868\r\n8080\r\n", "6880\r\n"},
        Case{"NineInTheRecordsOrder", "(;AB[PD][DP][PP][DD][PJ][DJ][JD][JP][JJ];W[QQ])",
             "8068\r\n6880\r\n8080\r\n6868\r\n8074\r\n6874\r\n7468\r\n7480\r\n7474\r\n", ""},
        Case{"None", "(;SZ[19];B[PD])", "", ""},
        Case{"AfterTheFirstMoveNodeIgnored", "(;B[QQ];AB[DD])", "", ""},
        Case{"NoMoveNodeAtAll", "(;AB[DD])", "6868\r\n", ""},
        Case{"CompressedListEndsTheList", "(;AB[DD:FF][PP];W[QQ])", "", ""},
        Case{"CompressedListAfterAStone", "(;AB[CC][DD:FF][PP];W[QQ])", "6767\r\n", ""},
        Case{"SecondPropertyIgnored", "(;AB[DD]AW[PP]AB[QQ];W[CC])", "6868\r\n", "8080\r\n"},
        Case{"EmptyValueEndsTheList", "(;AB[][DD];W[QQ])", "", ""},
        Case{"TextEndsInsideTheList", "(;AB[DD][P", "6868\r\n", ""},
        Case{"OddBytesAsPlainDecimal", "(;AB[{\xC8][\x09Z];W[QQ])", "123200\r\n990\r\n", ""}),
    casename);

// Seeded random texts, long enough for the block search, with properties of
// both colours before and after the first move node and near-misses.
TEST(GetExtraStonesDifferential, MatchesThePlainForm) {
  std::mt19937 random(43);
  const std::string pieces[] = {"AB[",    "AW[",    "[DD]", "[PP]", "]", "[",
                                ";B[PD]", ";W[DD]", ";",    "A",    "B", "SZ[19]",
                                "XYZ",    "[D:F]",  ";B",   "AB",   "(", "[\xC8\x09]"};
  for (int round = 0; round < 20000; ++round) {
    const std::string text = randomtext(random, pieces, 50);
    const auto in = marked(text);
    for (int colour = 0; colour < 2; ++colour) {
      // Starting from a non-empty string shows that lines are appended and what was there stays.
      std::string out = "HEAD";
      getextrastones(in, out, colour);
      ASSERT_EQ(out, "HEAD" + plaingetextrastones(text, colour)) << "text: " << text;
    }
  }
}

}  // namespace
