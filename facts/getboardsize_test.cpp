/*
 * Checks the board-size code in two ways: a table of small records with known codes, and seeded
 * random texts compared with a plain form of the same reading. Each table row runs twice, once
 * with the default for a missing size and once with 2, so a new row must hold for both.
 */
#include "facts/getboardsize.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "testing/plainstages.h"
#include "testing/testtext.h"

namespace {

struct Case {
  const char* name;
  std::string text;
  // Expected with nosize left at 0, so 0 covers a missing size as well as an unsupported one.
  int code;
};

class GetBoardSize : public testing::TestWithParam<Case> {};

TEST_P(GetBoardSize, GivesTheCode) {
  EXPECT_EQ(getboardsize(marked(GetParam().text)), GetParam().code);
}

// At most two characters are read: "190" reads as 19 and gives 3, while " 19" reads as a blank and
// a 1, which gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetBoardSize,
    testing::Values(
        Case{"Nineteen", "(;SZ[19];B[PD])", 3}, Case{"Thirteen", "(;SZ[13])", 2},
        Case{"Nine", "(;SZ[9])", 1}, Case{"Seven", "(;SZ[7])", 0},
        Case{"TwentyOne", "(;SZ[21])", 0}, Case{"OnlyTwoCharactersRead", "(;SZ[190])", 3},
        Case{"RectangularReadsTheFirstTwo", "(;SZ[19:19])", 3}, Case{"LeadingZero", "(;SZ[09])", 1},
        Case{"LeadingBlankSkipped", "(;SZ[ 9])", 1},
        Case{"LeadingBlankTakesAPlace", "(;SZ[ 19])", 0}, Case{"PlusSign", "(;SZ[+9])", 1},
        Case{"MinusSign", "(;SZ[-9])", 0}, Case{"NoDigits", "(;SZ[XX])", 0},
        Case{"EmptyValue", "(;SZ[])", 0}, Case{"NoSizeProperty", "(;B[PD])", 0},
        Case{"BlankBeforeTheBracket", "(;SZ [19])", 0},
        Case{"FirstOccurrenceDecidesEvenInAComment", "(;C[SZ[13]]SZ[19])", 2},
        Case{"TextEndsAfterTheBracket", "(;SZ[", 0},
        Case{"TextEndsAfterOneCharacter", "(;SZ[9", 1}),
    casename);

// The code for no size at all counts only when no "SZ[" stands anywhere: an
// unsupported or unreadable size is still 0.
TEST_P(GetBoardSize, TheDefaultCountsOnlyWithNoSizeAtAll) {
  const bool nosize = GetParam().text.find("SZ[") == std::string::npos;
  EXPECT_EQ(getboardsize(marked(GetParam().text), 2), nosize ? 2 : GetParam().code);
}

// Seeded random texts, the size property at every distance from the start.
TEST(GetBoardSizeDifferential, MatchesThePlainForm) {
  std::mt19937 random(53);
  // "S", "Z" and "[" can join into a tag, and the thirteen-letter piece shifts what follows to
  // other places within the sixteen-byte blocks.
  const std::string pieces[] = {"SZ[", "19]", "9]", "13", " ", "S",  "Z",
                                "[",   "]",   "+",  "-",  "0", "SZ", "XYZWVUTSRQPON"};
  for (int round = 0; round < 20000; ++round) {
    const std::string text = randomtext(random, pieces, 30);
    ASSERT_EQ(getboardsize(marked(text)), plaingetboardsize(text)) << "text: " << text;
  }
}

}  // namespace
