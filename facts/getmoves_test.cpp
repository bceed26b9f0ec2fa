/*
 * Checks getmoves in two ways: against a table of short main lines with results written by hand,
 * and against plaingetmoves on many random ones. Both start the output at "HEAD", so accepted
 * moves must be appended after what was there, and a refusal must cut back to exactly that length
 * rather than empty the string. Text goes through marked first, since getmoves finds its end with
 * textend.
 */
#include "facts/getmoves.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "testing/plainstages.h"
#include "testing/testtext.h"

namespace {

struct Case {
  const char* name;
  std::string text;
  // The first player's code, 0 Black or 1 White; the colours must alternate from there.
  int first;
  int status;
  std::string moves;  // expected on success
};

class GetMoves : public testing::TestWithParam<Case> {};

TEST_P(GetMoves, GivesTheMoveLinesOrRefuses) {
  std::string out = "HEAD";
  const int status = getmoves(marked(GetParam().text), out, GetParam().first);
  EXPECT_EQ(status, GetParam().status);
  if (GetParam().status == 0) {
    EXPECT_EQ(out, "HEAD" + GetParam().moves);
  } else {
    EXPECT_EQ(out, "HEAD") << "a refusal leaves the output as it was";
  }
}

// 'P' is 80 and 'D' is 68, so PD gives 8068; the bytes 9 and 200 give 9200, as codes are written
// without padding. TT is an ordinary point, 8484, and only empty brackets give 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetMoves,
    testing::Values(Case{"AlternationWithAPass", ";B[PD];W[DD];B[];W[QQ]", 0, 0,
                         "8068\r\n6868\r\n0\r\n8181"},
                    Case{"OneWhiteMove", ";W[PD]", 1, 0, "8068"},
                    Case{"WrongFirstColour", ";W[PD]", 0, 1, ""},
                    Case{"TwoOfOneColour", ";B[PD];B[DD]", 0, 1, ""},
                    Case{"OneLetterValue", ";B[P];W[DD]", 0, 1, ""},
                    Case{"ThreeLetterValue", ";B[PDX];W[DD]", 0, 1, ""},
                    Case{"FinalPassHasNoLineEnd", ";B[PD];W[]", 0, 0, "8068\r\n0"},
                    Case{"OldStylePassIsAPoint", ";B[TT]", 0, 0, "8484"},
                    Case{"EmptyMainLineIsAccepted", "", 0, 0, ""},
                    Case{"OtherPropertyRefused", ";BL[30]", 0, 1, ""},
                    Case{"TruncatedMoveRefused", ";B[PD];W[DD", 0, 1, ""},
                    Case{"TruncatedAfterTheLetterRefused", ";B[PD];W", 0, 1, ""},
                    Case{"OddBytesAsPlainDecimal", ";B[\x09\xC8]", 0, 0, "9200"}),
    casename);

// Seeded random main lines, mostly the expected colour's point moves (so
// that the four-move steps run, and stop at every offset), with passes, odd
// codes and nodes to refuse among them.
TEST(GetMovesDifferential, MatchesThePlainForm) {
  std::mt19937 random(31);
  // An "X" met where a node should start ends the main line with status 0, because the loop runs
  // only while it sees ';'. A node of the wrong colour or length gives 1.
  const std::string odd[] = {";B[]",    ";W[]", ";B[\x09\xC8]", ";W[PD]", ";B[P]",
                             ";W[PDX]", ";B",   ";W[",          "X",      ";B[]]"};
  for (int round = 0; round < 20000; ++round) {
    const int first = static_cast<int>(random() % 2);
    std::string text;
    int colour = first;
    // The colour flips after an odd entry too, so ";B[]" drawn on Black's turn keeps the
    // alternation, while on White's turn it is refused.
    for (auto count = random() % 60; count > 0; --count, colour = 1 - colour) {
      if (random() % 12 == 0) {
        text += odd[random() % std::size(odd)];
      } else {
        text += colour == 0 ? ";B[" : ";W[";
        // 'A' to 'Z' are the codes 65 to 90, two digits each and never ']', so runs of these nodes
        // qualify for the block compares.
        text += static_cast<char>('A' + random() % 26);
        text += static_cast<char>('A' + random() % 26);
        text += ']';
      }
    }
    std::string out = "HEAD";
    std::string expected = "HEAD";
    const int status = getmoves(marked(text), out, first);
    ASSERT_EQ(status, plaingetmoves(text, first, expected)) << "text: " << text;
    ASSERT_EQ(out, expected) << "text: " << text;
  }
}

}  // namespace
