/*
 * Checks that getroottexts copies root values as written, apart from resolving escapes. The table
 * looks at two outputs, PB and RE, over records with odd spacing, escapes, comments and early
 * ends. A last test fills all ten outputs at once to show that each name reaches its own place.
 * Records are passed without upper-casing, so the case of names and values is tested too.
 */
#include "facts/getroottexts.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "testing/testtext.h"

namespace {

struct Case {
  const char* name;
  std::string record;  // as written
  // Empty, here or in re, means that nothing was appended, whether the property is absent or lies
  // outside the root node.
  std::string pb;      // what PB gives
  std::string re;      // what RE gives
};

class GetRootTexts : public testing::TestWithParam<Case> {};

TEST_P(GetRootTexts, GivesTheFirstValueAsWritten) {
  std::array<std::vector<unsigned char>, roottextnames.size()> out;
  getroottexts(bytesof(GetParam().record), out);
  // Outputs follow the order of roottextnames, where PB is at 0 and RE at 8; a change of that
  // order must be matched here.
  EXPECT_EQ(std::string(out[0].begin(), out[0].end()), GetParam().pb);
  EXPECT_EQ(std::string(out[8].begin(), out[8].end()), GetParam().re);
}

// In the soft line break case a backslash takes one line end with it, and LF CR counts as one.
// Before the 'f' there are two LFs: the first goes with the backslash and the second stays, giving
// "e\nf". The 0xff literal is split in two because "cd" would otherwise be read as more
// hexadecimal digits of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetRootTexts,
    testing::Values(Case{"as_written_not_upper_cased", "(;PB[Honinbo Shusaku]RE[B+Resign];B[pd])",
                         "Honinbo Shusaku", "B+Resign"},
                    Case{"names_in_any_case", "(;pb[x]Re[W+3.5])", "x", "W+3.5"},
                    Case{"blanks_around_kept_blanks_before_the_bracket_allowed", "(;PB \n[ a b ])",
                         " a b ", ""},
                    Case{"first_value_of_first_property", "(;PB[one][two]PB[three])", "one", ""},
                    Case{"escaped_bracket_and_backslash", "(;PB[a\\]b\\\\c\\d])", "a]b\\cd", ""},
                    Case{"soft_line_breaks_of_every_kind",
                         "(;PB[a\\\nb\\\rc\\\r\nd\\\n\re\\\n\nf])", "abcde\nf", ""},
                    Case{"never_from_a_comment", "(;C[PB[no]]PB[yes])", "yes", ""},
                    Case{"not_a_longer_name_ending_the_same", "(;XPB[no]PBX[no]PB[yes])", "yes",
                         ""},
                    Case{"only_the_root_node", "(;GM[1];PB[no])", "", ""},
                    Case{"ends_at_the_first_0xff",
                         "(;PB[ab\xff"
                         "cd]RE[0])",
                         "ab", ""},
                    Case{"absent", "(;SZ[19];B[pd])", "", ""},
                    Case{"bytes_above_127_kept", "(;PB[\xe6\x9c\xac\xe5\x9b\xa0])",
                         "\xe6\x9c\xac\xe5\x9b\xa0", ""}),
    casename);

TEST(GetRootTexts, FillsEachNameInItsOwnOutput) {
  std::array<std::vector<unsigned char>, roottextnames.size()> out;
  // The properties stand in another order than roottextnames, so filling the outputs in order of
  // appearance would fail.
  getroottexts(bytesof("(;CA[UTF-8]RU[Japanese]RO[3]EV[Meijin]DT[1846-09-11]WR[8d]BR[4d]"
                       "PW[Gennan]PB[Shusaku]RE[B+2])"),
               out);
  const std::array<std::string, roottextnames.size()> expected{
      "Shusaku", "Gennan", "4d", "8d", "1846-09-11", "Meijin", "3", "Japanese", "B+2", "UTF-8"};
  for (std::size_t k = 0; k < roottextnames.size(); ++k)
    EXPECT_EQ(std::string(out[k].begin(), out[k].end()), expected[k]) << roottextnames[k];
}

}  // namespace
