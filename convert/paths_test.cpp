// Paths of found records and of their outputs under --into.
#include "convert/paths.h"

#include <gtest/gtest.h>

#include "testing/testtext.h"

namespace {

// One row of the Mirror suite. The test body reads only the last three fields; folder is the
// expected result, compared by its characters and not by pointer.
struct mirrorcase {
  const char* name;
  const char* into;
  const char* start;
  const char* folder;
};

class Mirror : public testing::TestWithParam<mirrorcase> {};

TEST_P(Mirror, PlacesTheStartFolderAsCpWould) {
  EXPECT_EQ(mirrorfolder(GetParam().into, GetParam().start), GetParam().folder);
}

// Two things decide each row: the start's last component, and the slash that joins it to into.
// "/data/kgs/2020//" drops its trailing slashes to give "2020", and "out/" already ends in a
// slash, so the result is "out/2020". Starts ending in "." or ".." add nothing: appending ".."
// would lead out of the output folder. ".git" merely begins with a dot and is kept.
INSTANTIATE_TEST_SUITE_P(
    Starts, Mirror,
    testing::Values(mirrorcase{"plain", "out", "games", "out/games"},
                    mirrorcase{"nested", "out", "/data/kgs/2019", "out/2019"},
                    mirrorcase{"trailingslashes", "out/", "/data/kgs/2020//", "out/2020"},
                    mirrorcase{"dot", "out", ".", "out"},
                    mirrorcase{"dotslash", "out", "./", "out"},
                    mirrorcase{"root", "out", "/", "out"}, mirrorcase{"roots", "out", "//", "out"},
                    mirrorcase{"parent", "out", "..", "out"},
                    mirrorcase{"endsinparent", "out", "games/2024/..", "out"},
                    mirrorcase{"endsindot", "out", "games/.", "out"},
                    mirrorcase{"dash", "/tmp/o", "-x", "/tmp/o/-x"},
                    mirrorcase{"bang", "o", "!", "o/!"},
                    mirrorcase{"newline", "o", "a/new\nline", "o/new\nline"},
                    mirrorcase{"hiddenfolder", "o", "x/.git", "o/.git"}),
    casename);

struct joincase {
  const char* name;
  const char* folder;
  const char* entry;
  const char* joined;
};

class Join : public testing::TestWithParam<joincase> {};

TEST_P(Join, PutsOneSlashBetween) {
  EXPECT_EQ(joinpath(GetParam().folder, GetParam().entry), GetParam().joined);
}

// A slash is added only where the folder does not end in one, so "/" gives "/b.sgf". Nothing is
// normalised: "." stays in front as "./b.sgf".
INSTANTIATE_TEST_SUITE_P(Paths, Join,
                         testing::Values(joincase{"plain", "a", "b.sgf", "a/b.sgf"},
                                         joincase{"slashended", "a/", "b.sgf", "a/b.sgf"},
                                         joincase{"root", "/", "b.sgf", "/b.sgf"},
                                         joincase{"dot", ".", "b.sgf", "./b.sgf"},
                                         joincase{"dashes", "-x", "-y.sgf", "-x/-y.sgf"}),
                         casename);

struct splitcase {
  const char* name;
  const char* path;
  const char* prefix;
  const char* folder;
  const char* file;
};

class Split : public testing::TestWithParam<splitcase> {};

TEST_P(Split, CutsAtTheLastSlash) {
  // The parts are views, so they stay valid here because the path is a string literal that
  // outlives them.
  const pathparts parts = splitpath(GetParam().path);
  EXPECT_EQ(parts.prefix, GetParam().prefix);
  EXPECT_EQ(parts.folder, GetParam().folder);
  EXPECT_EQ(parts.name, GetParam().file);
}

// In each row prefix followed by name spells the path again. The folder loses one slash only, so
// "a//" gives "a/".
INSTANTIATE_TEST_SUITE_P(Paths, Split,
                         testing::Values(splitcase{"plain", "a/b/c.csv", "a/b/", "a/b", "c.csv"},
                                         splitcase{"noslash", "c.csv", "", ".", "c.csv"},
                                         splitcase{"root", "/c.csv", "/", "/", "c.csv"},
                                         splitcase{"doubled", "a//c.csv", "a//", "a/", "c.csv"},
                                         splitcase{"trailing", "a/b/", "a/b/", "a/b", ""},
                                         splitcase{"empty", "", "", ".", ""}),
                         casename);

TEST(Filename, IsWhatFollowsTheLastSlash) {
  EXPECT_EQ(filename("a/b/c.sgf"), "c.sgf");
  EXPECT_EQ(filename("c.sgf"), "c.sgf");
  // Unlike splitpath, which gives an empty name for "a/b/", trailing slashes are skipped first.
  EXPECT_EQ(filename("a/b/"), "b");
  // A path of slashes alone has no name to give, and the result is "/" rather than empty.
  EXPECT_EQ(filename("/"), "/");
}

}  // namespace
