/*
 * Runs issgf over a table of names paired with their expected answers; a failure prints the name.
 */
#include "convert/issgf.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

class IsSgf : public testing::TestWithParam<std::pair<std::string, bool>> {};

TEST_P(IsSgf, AcceptsTheRecordExtensionInAnyCase) {
  EXPECT_EQ(issgf(GetParam().first), GetParam().second) << GetParam().first;
}

// The byte 0xC7 is 'G' (0x47) with its high bit set, so folding case by masking bits would wrongly
// accept it. Its literal is split because the hex escape would otherwise take the f as another
// digit.
INSTANTIATE_TEST_SUITE_P(Names, IsSgf,
                         testing::Values(std::pair{"a.sgf", true}, std::pair{"GAME.SGF", true},
                                         std::pair{"a.SgF", true}, std::pair{".sgf", true},
                                         std::pair{"x.y.sgf", true}, std::pair{"a.sgf.bak", false},
                                         std::pair{"a.sgfx", false}, std::pair{"x.sg", false},
                                         std::pair{"sgf", false}, std::pair{"", false},
                                         std::pair{"a.", false}, std::pair{"a.sgf.", false},
                                         std::pair{"d.txt", false}, std::pair{"a.csv", false},
                                         std::pair{"a.s\xc7"
                                                   "f",
                                                   false}));

}  // namespace
