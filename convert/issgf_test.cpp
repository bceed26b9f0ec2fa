#include "convert/issgf.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

class IsSgf : public testing::TestWithParam<std::pair<std::string, int>> {};

TEST_P(IsSgf, AcceptsTheRecordExtensionInAnyCase) {
  EXPECT_EQ(issgf(GetParam().first), GetParam().second) << GetParam().first;
}

INSTANTIATE_TEST_SUITE_P(Names, IsSgf,
                         testing::Values(std::pair{"a.sgf", 1}, std::pair{"GAME.SGF", 1},
                                         std::pair{"a.SgF", 1}, std::pair{".sgf", 1},
                                         std::pair{"x.y.sgf", 1}, std::pair{"a.sgf.bak", 0},
                                         std::pair{"a.sgfx", 0}, std::pair{"x.sg", 0},
                                         std::pair{"sgf", 0}, std::pair{"", 0}, std::pair{"a.", 0},
                                         std::pair{"a.sgf.", 0}, std::pair{"d.txt", 0},
                                         std::pair{"a.csv", 0},
                                         std::pair{"a.s\xc7"
                                                   "f",
                                                   0}));

}  // namespace
