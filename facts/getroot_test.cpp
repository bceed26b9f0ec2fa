/*
 * Checks what getroot reads from whole records: komi, handicap and result, with one table for
 * each. Every record is first loaded through loadmemory, so lower-case names and words reach
 * getroot in upper case. Each case states all five facts, which also shows that a property leaves
 * the facts it does not concern at their defaults.
 */
#include "facts/getroot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "testing/loadmemory.h"
#include "testing/testtext.h"

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct Case {
  const char* name;
  std::string record;  // as it stands in the file; loaded (upper-cased) first
  // NaN, here and in margin, stands for a value that is absent or not accepted.
  float komi;
  int handicap;
  // 1 Black, 2 White, 3 draw, 4 void, 0 none; winby is 1 points, 2 resignation, 3 time, 4 forfeit,
  // 0 no reason.
  int winner;
  int winby;
  float margin;
};

// Takes two floats; true when both are NaN or they are equal.
bool same(float a, float b) { return std::isnan(a) ? std::isnan(b) : a == b; }

class GetRoot : public testing::TestWithParam<Case> {};

TEST_P(GetRoot, ReadsKomiHandicapAndResult) {
  const Case& c = GetParam();
  // The span below only borrows this text, so loaded has to stay alive until getroot returns; the
  // facts are plain numbers and keep no reference to it.
  const loadedbytes loaded = loadmemory(bytesof(c.record));
  const rootfacts facts = getroot({loaded.text.get(), loaded.length});
  // NaN never equals NaN, so a plain equality check would fail in each case that expects no komi.
  EXPECT_TRUE(same(facts.komi, c.komi)) << facts.komi;
  EXPECT_EQ(facts.handicap, c.handicap);
  EXPECT_EQ(facts.winner, c.winner);
  EXPECT_EQ(facts.winby, c.winby);
  EXPECT_TRUE(same(facts.margin, c.margin)) << facts.margin;
}

// "+.5" loses its plus sign, and the one digit after the point is enough, giving 0.5. "1e3" fails
// because the digit scan stops at the letter before the value's end. A 1 with fifty zeros has the
// right shape but is too large for a float, so the conversion's error gives NaN. In the comment
// cases the backslash keeps the ']' from closing the value, so the KM inside is never taken for a
// property.
INSTANTIATE_TEST_SUITE_P(
    Komi, GetRoot,
    testing::Values(
        Case{"None", "(;SZ[19];B[pd])", nan, 0, 0, 0, nan},
        Case{"Decimal", "(;GM[1]KM[6.5];B[pd])", 6.5f, 0, 0, 0, nan},
        Case{"AsWrittenByAServer", "(;KM[750])", 750, 0, 0, 0, nan},
        Case{"Negative", "(;KM[-3.5])", -3.5f, 0, 0, 0, nan},
        Case{"PlusSignAndBarePoint", "(;KM[+.5])", 0.5f, 0, 0, 0, nan},
        Case{"BlanksAroundTheValue", "(;KM[ \t7.5\r\n ])", 7.5f, 0, 0, 0, nan},
        Case{"BlanksBeforeTheBracket", "(; KM \n[7.5])", 7.5f, 0, 0, 0, nan},
        Case{"LowerCaseAsLoaded", "(;km[5.5])", 5.5f, 0, 0, 0, nan},
        Case{"Word", "(;KM[six])", nan, 0, 0, 0, nan},
        Case{"Comma", "(;KM[6,5])", nan, 0, 0, 0, nan}, Case{"Empty", "(;KM[])", nan, 0, 0, 0, nan},
        Case{"BlankInside", "(;KM[7 .5])", nan, 0, 0, 0, nan},
        Case{"TrailingWord", "(;KM[7.5 points])", nan, 0, 0, 0, nan},
        Case{"Exponent", "(;KM[1e3])", nan, 0, 0, 0, nan},
        Case{"BeyondAFloat", "(;KM[1" + std::string(50, '0') + "])", nan, 0, 0, 0, nan},
        Case{"FirstValueCounts", "(;KM[5.5][6.5])", 5.5f, 0, 0, 0, nan},
        Case{"FirstPropertyCounts", "(;KM[5.5]KM[6.5])", 5.5f, 0, 0, 0, nan},
        Case{"InsideACommentNeverCounts", "(;C[see KM[6.5\\] here]SZ[19])", nan, 0, 0, 0, nan},
        Case{"PropertyAfterTheComment", "(;C[a\\]KM[6.5\\]]KM[0.5])", 0.5f, 0, 0, 0, nan},
        Case{"InsideAnotherValue", "(;GN[x KM[3\\] y]KM[2])", 2, 0, 0, 0, nan},
        Case{"LongerNamesAreOthers", "(;XKM[6.5]KMX[1])", nan, 0, 0, 0, nan},
        Case{"SecondNodeIsNotTheRoot", "(;SZ[19];KM[6.5])", nan, 0, 0, 0, nan},
        Case{"AfterAVariationIsNotTheRoot", "(;SZ[19](;KM[6.5]))", nan, 0, 0, 0, nan},
        Case{"JunkBeforeTheTree", "KM[1];KM[2](;KM[3])", 3, 0, 0, 0, nan},
        Case{"TheFirstTreeOfSeveral", "(;KM[3])(;KM[4])", 3, 0, 0, 0, nan},
        Case{"NoTreeNoRoot", ";KM[3]", nan, 0, 0, 0, nan},
        Case{"ValueLeftOpen", "(;KM[6.5", 6.5f, 0, 0, 0, nan}),
    casename);

// A handicap that is not accepted gives 0, the same as none. 128 passes the check inside the digit
// loop, which refuses only numbers above 128, since -128 is allowed; the final check then turns it
// down. The twenty nines stop at the third digit, when the number reaches 999, long before an int
// could overflow.
INSTANTIATE_TEST_SUITE_P(
    Handicap, GetRoot,
    testing::Values(Case{"Integer", "(;HA[4]KM[0.5])", 0.5f, 4, 0, 0, nan},
                    Case{"Blanks", "(;HA[ 9 ])", nan, 9, 0, 0, nan},
                    Case{"Signs", "(;HA[+2])", nan, 2, 0, 0, nan},
                    Case{"Negative", "(;HA[-1])", nan, -1, 0, 0, nan},
                    Case{"LeadingZero", "(;HA[03])", nan, 3, 0, 0, nan},
                    Case{"Decimal", "(;HA[4.0])", nan, 0, 0, 0, nan},
                    Case{"Word", "(;HA[two])", nan, 0, 0, 0, nan},
                    Case{"Empty", "(;HA[])", nan, 0, 0, 0, nan},
                    Case{"LargestKept", "(;HA[127])", nan, 127, 0, 0, nan},
                    Case{"TooLarge", "(;HA[128])", nan, 0, 0, 0, nan},
                    Case{"FarTooLarge", "(;HA[99999999999999999999])", nan, 0, 0, 0, nan},
                    Case{"InsideAComment", "(;C[HA[4\\]])", nan, 0, 0, 0, nan}),
    casename);

// The winner is set before the reason is looked at, so "B+Foo" and "W+12.5 points" keep winner 1
// and 2 with winby 0 and a NaN margin. "B12" lacks the '+' in second place and gives no winner at
// all. In the last case the escaped brackets hold the false RE, KM and HA inside the comment,
// which closes only at the bare ']' before FF, and ";W" ends the root node.
INSTANTIATE_TEST_SUITE_P(
    Result, GetRoot,
    testing::Values(
        Case{"BlackByPoints", "(;RE[B+12.5])", nan, 0, 1, 1, 12.5f},
        Case{"WhiteByPoints", "(;RE[W+0.5])", nan, 0, 2, 1, 0.5f},
        Case{"WholePoints", "(;RE[W+10])", nan, 0, 2, 1, 10},
        Case{"BlackByR", "(;RE[B+R])", nan, 0, 1, 2, nan},
        Case{"WhiteByResign", "(;RE[W+Resign])", nan, 0, 2, 2, nan},
        Case{"LowerCaseAsLoaded", "(;re[w+resign])", nan, 0, 2, 2, nan},
        Case{"BlackByT", "(;RE[B+T])", nan, 0, 1, 3, nan},
        Case{"WhiteByTime", "(;RE[W+Time])", nan, 0, 2, 3, nan},
        Case{"BlackByF", "(;RE[B+F])", nan, 0, 1, 4, nan},
        Case{"WhiteByForfeit", "(;RE[W+Forfeit])", nan, 0, 2, 4, nan},
        Case{"WinnerOnly", "(;RE[B+])", nan, 0, 1, 0, nan},
        Case{"WinnerAndUnknownReason", "(;RE[B+Foo])", nan, 0, 1, 0, nan},
        Case{"PointsWithAWord", "(;RE[W+12.5 points])", nan, 0, 2, 0, nan},
        Case{"DrawAsZero", "(;RE[0])", nan, 0, 3, 0, nan},
        Case{"Draw", "(;RE[Draw])", nan, 0, 3, 0, nan},
        Case{"Void", "(;RE[Void])", nan, 0, 4, 0, nan},
        Case{"Unknown", "(;RE[?])", nan, 0, 0, 0, nan}, Case{"Empty", "(;RE[])", nan, 0, 0, 0, nan},
        Case{"OtherWord", "(;RE[Jigo])", nan, 0, 0, 0, nan},
        Case{"NoPlus", "(;RE[B12])", nan, 0, 0, 0, nan},
        Case{"NoSuchColour", "(;RE[X+R])", nan, 0, 0, 0, nan},
        Case{"BlanksAroundTheValue", "(;RE[ W+Resign\n])", nan, 0, 2, 2, nan},
        Case{"FirstPropertyCounts", "(;RE[B+3]RE[W+R])", nan, 0, 1, 1, 3},
        Case{"InsideACommentNeverCounts", "(;C[RE[B+R\\]])", nan, 0, 0, 0, nan},
        Case{"InsideTheSecondNode", "(;KM[6.5];RE[B+R])", 6.5f, 0, 0, 0, nan},
        Case{"AllThreeTogether",
             "(;GM[1]C[RE[W+R\\] KM[0\\] HA[9\\]]FF[4]SZ[19]KM[6.5]HA[2]RE[B+3.5]AB[dd][pp]"
             ";W[qd])",
             6.5f, 2, 1, 1, 3.5f}),
    casename);

}  // namespace
