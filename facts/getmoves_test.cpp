#include "facts/getmoves.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "testing/testtext.h"

namespace {

struct Case {
  const char* name;
  std::string text;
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

}  // namespace
