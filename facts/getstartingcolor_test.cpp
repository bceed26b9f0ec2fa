/*
 * Checks getstartingcolor in two ways: against a table of named texts with the code each must
 * give, and against plaingetstartingcolor on seeded random texts. Both pass the text through
 * marked first, while the plain form takes it unmarked.
 */
#include "facts/getstartingcolor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "testing/plainstages.h"
#include "testing/testtext.h"

namespace {

struct Case {
  const char* name;
  std::string text;
  int code;
};

class GetStartingColor : public testing::TestWithParam<Case> {};

TEST_P(GetStartingColor, GivesTheFirstMoversCode) {
  EXPECT_EQ(getstartingcolor(marked(GetParam().text)), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetStartingColor,
    testing::Values(Case{"Black", "(;GM[1];B[PD];W[DD])", 0}, Case{"White", "(;W[PD];B[DD])", 1},
                    Case{"SetupOnly", "(;AB[DD])", -1}, Case{"Empty", "", -1},
                    Case{"BlankAfterTheSemicolonHides", "(; B[PD])", -1},
                    Case{"HiddenNodeLetsALaterOneDecide", "(;SZ[19]; B[DD];W[PP])", 1},
                    Case{"CommentDecides", "(;C[TRY ;W[AA]];B[PD])", 1},
                    Case{"OtherPropertyIsNoMove", "(;BL[30];W[DD])", 1},
                    Case{"TextEndsInsideTheNode", "(;B", -1}),
    casename);

// Seeded random texts, the first move node at every distance from the start.
TEST(GetStartingColorDifferential, MatchesThePlainForm) {
  std::mt19937 random(59);
  // Near misses such as "; B[" and ";BL" are mixed with single bytes, which can also join into a
  // move node: ";", "W" and "[" in a row make ";W[".
  const std::string pieces[] = {";B[", ";W[",           ";",   "B", "W", "[", "; B[", ";BL", "(",
                                ")",   "XYZWVUTSRQPON", "C[X]"};
  for (int round = 0; round < 20000; ++round) {
    const std::string text = randomtext(random, pieces, 30);
    // The assertion ends the test at the first text that differs, and prints it.
    ASSERT_EQ(getstartingcolor(marked(text)), plaingetstartingcolor(text)) << "text: " << text;
  }
}

}  // namespace
