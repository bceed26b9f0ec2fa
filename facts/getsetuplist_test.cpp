/*
 * Checks getsetuplist on its own and beside getsetuppoints. The table gives the expected points of
 * both colours as strings, two bytes a point, so order and repeats count as well as content. The
 * last test requires both readers to agree on records where each colour has at most one property,
 * made of plain points.
 */
#include "facts/getsetuplist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "facts/firstmovenode.h"
#include "facts/getpoints.h"
#include "testing/testtext.h"

namespace {

struct Case {
  const char* name;
  std::string text;  // comment-free, as the chain gives it
  std::string black;
  std::string white;
};

// Takes a text's setup points for a colour; gives them as a string of bytes.
std::string setupof(const std::vector<unsigned char>& text, int colour) {
  std::vector<unsigned char> points;
  // The first move node is found in the same text, so the index always fits it.
  getsetuplist(text, firstmovenode(text, textend(text)), colour, points);
  return std::string(points.begin(), points.end());
}

class GetSetupList : public testing::TestWithParam<Case> {};

TEST_P(GetSetupList, GivesEveryPointOfEveryProperty) {
  const auto text = marked(GetParam().text);
  EXPECT_EQ(setupof(text, 0), GetParam().black);
  EXPECT_EQ(setupof(text, 1), GetParam().white);
}

// AA:CB covers columns A to C and rows A to B, giving AA BA CA, then AB BB CB; CB:AA gives the
// same, as the corners are sorted first. In the unclosed case DD is kept, because it was appended
// before the open value was met.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetSetupList,
    testing::Values(
        Case{"one_property_as_the_csv_reads_it", "(;SZ[19]AB[DD][PP]AW[DP];B[PD])", "DDPP", "DP"},
        Case{"repeated_properties_in_order", "(;AB[DD]AB[PD]AW[QQ]AB[DP]AB[PP];W[QD])", "DDPDDPPP",
             "QQ"},
        Case{"a_compressed_list_row_by_row", "(;AB[AA:CB];B[DD])", "AABACAABBBCB", ""},
        Case{"a_compressed_list_written_from_its_far_corner", "(;AW[CB:AA];B[DD])", "",
             "AABACAABBBCB"},
        Case{"a_compressed_list_of_one_point", "(;AB[DD:DD])", "DD", ""},
        Case{"other_values_passed_over", "(;AB[D][DD][DDD][\\]X][PP][A:B];B[QQ])", "DDPP", ""},
        Case{"after_the_first_move_node_ignored", "(;AB[DD];B[QQ];AB[PP])", "DD", ""},
        Case{"a_property_in_a_later_node_before_the_first_move", "(;AB[DD];AB[PP];W[QQ])", "DDPP",
             ""},
        Case{"an_unclosed_value_ends_the_list", "(;AB[DD][AA:B", "DD", ""},
        Case{"none", "(;SZ[19];B[PD])", "", ""}),
    casename);

// Where a record's setup is one property of points only, the pack's setup is
// the .csv's.
TEST(GetSetupList, IsTheCsvSetupWhereThatHoldsOnlyPoints) {
  // getsetuppoints reads just the first property and stops at a value that is not two bytes, so
  // repeated properties or rectangles would make the two differ. A colour with no property must
  // give nothing from both.
  for (const std::string text :
       {"(;AB[DD][PP][PD]AW[DP];B[PD])", "(;AW[AA][SS];W[BB])", "(;SZ[9]AB[CC]C[X];B[EE])"}) {
    const auto marked_ = marked(text);
    for (int colour = 0; colour < 2; ++colour) {
      std::vector<unsigned char> csv;
      getsetuppoints(marked_, colour, csv);
      EXPECT_EQ(setupof(marked_, colour), std::string(csv.begin(), csv.end())) << text;
    }
  }
}

}  // namespace
