/*
 * Checks where textend puts a text's end, and that matchat and byteat stop there.
 */
#include "common/markedtext.h"

#include <gtest/gtest.h>

#include "testing/testtext.h"

TEST(MarkedText, EndIsTheFirstMarkerOrTheSpanSize) {
  EXPECT_EQ(textend(marked("")), 0u);
  EXPECT_EQ(textend(marked("AB")), 2u);
  const unsigned char nomarker[] = {'A', 'B', 'C'};
  EXPECT_EQ(textend(nomarker), 3u);
}

TEST(MarkedText, MatchNeverReachesTheMarker) {
  const auto t = marked("(;SZ");
  const auto end = textend(t);
  EXPECT_TRUE(matchat(t, end, 1, ";SZ"));
  EXPECT_FALSE(matchat(t, end, 2, "SZ["));
  // Position 9 is past end 4, where the unsigned end - pos would wrap if subtracted first.
  EXPECT_FALSE(matchat(t, end, 9, "S"));
  EXPECT_EQ(byteat(t, end, 4), endmarker);
  EXPECT_EQ(byteat(t, end, 400), endmarker);
}
