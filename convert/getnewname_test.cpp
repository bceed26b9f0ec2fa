/*
 * Checks getnewname on pairs of an input path and the output path expected for it, each pair a
 * test of its own. Only strings are compared, so the paths need not exist.
 */
#include "convert/getnewname.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

class GetNewName : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(GetNewName, PutsTheOutputBesideTheRecord) {
  EXPECT_EQ(getnewname(GetParam().first), GetParam().second);
}

// The edge cases are a leading dot, a dot only in a folder's name, and an empty file name.
INSTANTIATE_TEST_SUITE_P(
    Paths, GetNewName,
    testing::Values(std::pair{"game.sgf", "game.csv"}, std::pair{"a.b.sgf", "a.b.csv"},
                    std::pair{"game.", "game.csv"}, std::pair{"x", "x.csv"},
                    std::pair{".sgf", ".sgf.csv"}, std::pair{"games/g1.sgf", "games/g1.csv"},
                    std::pair{"c.sgf.bak", "c.sgf.csv"}, std::pair{"dir.d/file", "dir.d/file.csv"},
                    std::pair{"../abc", "../abc.csv"}, std::pair{"g/.sgf", "g/.sgf.csv"},
                    std::pair{"/abs/path/G.SGF", "/abs/path/G.csv"}, std::pair{"dir/", "dir/.csv"},
                    std::pair{"", ".csv"}));

}  // namespace
