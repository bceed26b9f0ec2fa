// The claims of a run: each output is held by the first record to claim it,
// however the outputs come (in the order of their names, the reverse, or
// none), and every later naming hears how placing it ended.
#include "convert/claims.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

outputid output(int k) {
  std::string name = std::to_string(1000 + k);
  name.append(".csv");
  return {1, 2, name};
}
recordid record(int k) { return {1, static_cast<ino_t>(100 + k), 0}; }

class Claims : public testing::TestWithParam<const char*> {};

TEST_P(Claims, TheFirstRecordHoldsAndLaterNamingsHearHowItEnded) {
  constexpr int count = 200;
  std::vector<int> order;
  for (int k = 0; k < count; ++k) order.push_back(k);
  const std::string way = GetParam();
  if (way == "Descending") std::reverse(order.begin(), order.end());
  if (way == "Shuffled") std::shuffle(order.begin(), order.end(), std::mt19937(3));
  claimtable claims;
  for (const int k : order) {
    ASSERT_EQ(claimoutput(claims, output(k), record(k)).what, claim::taken) << k;
    // Before it is settled, the same record is still placing it.
    EXPECT_EQ(claimoutput(claims, output(k), record(k)).what, claim::placing) << k;
    // Every third write fails; every fifth output is given back unsettled.
    if (k % 5 == 4) {
      releaseclaim(claims, output(k), record(k + 1));  // not its holder: kept
      releaseclaim(claims, output(k), record(k));
    } else {
      settleclaim(claims, output(k), k % 3 == 0 ? 28 : 0);
    }
  }
  EXPECT_EQ(claims.size(), std::size_t{count - count / 5});
  for (const int k : order) {
    const claimanswer again = claimoutput(claims, output(k), record(k));
    if (k % 5 == 4) {
      EXPECT_EQ(again.what, claim::taken) << k;  // free again, and taken now
      continue;
    }
    EXPECT_EQ(again.what, k % 3 == 0 ? claim::failed : claim::same) << k;
    EXPECT_EQ(again.error, k % 3 == 0 ? 28 : 0) << k;
    EXPECT_EQ(claimoutput(claims, output(k), record(k + 1)).what, claim::another) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, Claims, testing::Values("Ascending", "Descending", "Shuffled"),
                         [](const testing::TestParamInfo<const char*>& row) {
                           return std::string(row.param);
                         });

// A settling that is not of the claim taken last finds its own.
TEST(ClaimsSettle, AnEarlierClaimIsSettledAsItself) {
  claimtable claims;
  ASSERT_EQ(claimoutput(claims, output(1), record(1)).what, claim::taken);
  ASSERT_EQ(claimoutput(claims, output(2), record(2)).what, claim::taken);
  settleclaim(claims, output(1), 5);
  settleclaim(claims, output(2), 0);
  EXPECT_EQ(claimoutput(claims, output(1), record(1)).what, claim::failed);
  EXPECT_EQ(claimoutput(claims, output(2), record(2)).what, claim::same);
  // Given back, the last claim is settled by no one.
  ASSERT_EQ(claimoutput(claims, output(3), record(3)).what, claim::taken);
  releaseclaim(claims, output(3), record(3));
  settleclaim(claims, output(3), 0);
  EXPECT_EQ(claims.size(), 2u);
}

}  // namespace
