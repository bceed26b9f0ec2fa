// The list of --files-from: its paths, by lines or by NUL bytes.
#include "tree/pathlist.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/records.h"
#include "testing/runtool.h"
#include "testing/testtext.h"
#include "tree/options.h"

namespace {

struct listcase {
  const char* name;
  std::string text;
  char separator;
  std::vector<std::string> paths;
};

class SplitList : public testing::TestWithParam<listcase> {};

TEST_P(SplitList, GivesEveryPathWholeAndSkipsEmptyOnes) {
  EXPECT_EQ(splitpathlist(GetParam().text, GetParam().separator), GetParam().paths);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SplitList,
    testing::Values(listcase{"lines", "a.sgf\ng/b\n", '\n', {"a.sgf", "g/b"}},
                    listcase{"lastunended", "a\nb", '\n', {"a", "b"}},
                    listcase{"emptylinesskipped", "\n\na\n\n\nb\n\n", '\n', {"a", "b"}},
                    listcase{"empty", "", '\n', {}},
                    listcase{"blanksandtabskept", " a \tb\n", '\n', {" a \tb"}},
                    listcase{"carriagereturnkept", "a\r\n", '\n', {"a\r"}},
                    listcase{"nul", std::string("a\nb\0c\0\0", 7), '\0', {"a\nb", "c"}},
                    listcase{"nullastunended", std::string("x\0y", 3), '\0', {"x", "y"}},
                    listcase{"anybyte", "\xff\x01-x\n", '\n', {"\xff\x01-x"}}),
    casename);

TEST(ReadList, AFileWholeOrItsError) {
  scratchfolder dir;
  writefile(dir / "list", "a\n\nb c\n");
  std::vector<std::string> paths{"kept"};
  std::size_t nulline = 0;
  EXPECT_EQ(readpathlist(dir / "list", '\n', paths, nulline), 0);
  EXPECT_EQ(paths, (std::vector<std::string>{"kept", "a", "b c"}));
  EXPECT_EQ(readpathlist(dir / "none", '\n', paths, nulline), ENOENT);
  EXPECT_EQ(readpathlist(dir.path(), '\n', paths, nulline), EISDIR);
  EXPECT_EQ(paths.size(), 3u);
}

struct nulcase {
  const char* name;
  std::string text;
  std::size_t line;  // of the first NUL
};

class NulInLines : public testing::TestWithParam<nulcase> {};

// A list made by find -print0 read by lines would be one path cut at its
// first NUL: any line holding one is refused, and its number told.
TEST_P(NulInLines, IsRefusedWithItsLine) {
  scratchfolder dir;
  writefile(dir / "list", GetParam().text);
  std::vector<std::string> paths;
  std::size_t nulline = 0;
  EXPECT_EQ(readpathlist(dir / "list", '\n', paths, nulline), nulinline);
  EXPECT_EQ(nulline, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, NulInLines,
    testing::Values(nulcase{"printzero", std::string("a.sgf\0b.sgf\0", 12), 1},
                    nulcase{"alone", std::string("a\n\n\0\nb\n", 7), 3},
                    nulcase{"lastunended", std::string("a\nb\0", 4), 2},
                    // The NUL in a later block than its line's start.
                    nulcase{"acrossblocks", std::string(70000, 'a') + std::string("\0\n", 2), 1},
                    nulcase{"afterlongerlines", std::string(70000, '\n') + std::string("x\0y", 3),
                            70001}),
    casename);

// The same bytes read as a list of NUL-ended paths are paths.
TEST(ReadList, NulEndedPathsHoldNewlines) {
  scratchfolder dir;
  writefile(dir / "list", std::string("a\nb\0c\0", 6));
  std::vector<std::string> paths;
  std::size_t nulline = 0;
  EXPECT_EQ(readpathlist(dir / "list", '\0', paths, nulline), 0);
  EXPECT_EQ(paths, (std::vector<std::string>{"a\nb", "c"}));
}

struct listrun {
  const char* name;
  std::string line;  // run by /bin/sh in the folder, sgfnum-tree as "$0"
  int status;
  std::string err;
};

class ListRun : public testing::TestWithParam<listrun> {};

// Through the program: nothing is converted, one message.
TEST_P(ListRun, FailsBeforeAnythingIsRead) {
#ifdef SGFNUM_SANITIZED
  if (GetParam().line.find("prlimit") != std::string::npos)
    GTEST_SKIP() << "sanitized programs cannot start under an address-space limit";
#endif
  scratchfolder dir;
  writefile(dir / "a.sgf", good);
  writefile(dir / "b.sgf", good);
  const auto run = runcommand(dir, {"/bin/sh", "-c", GetParam().line, SGFNUM_TREE_BIN});
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  EXPECT_EQ(run.err, GetParam().err);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.csv"));
  EXPECT_FALSE(std::filesystem::exists(dir / "p.npz"));
}

const std::string hint(helphint);

INSTANTIATE_TEST_SUITE_P(
    Runs, ListRun,
    testing::Values(
        listrun{"printzerobylines",
                "printf 'a.sgf\\0b.sgf\\0' | \"$0\" --files-from - --pack p.npz", 2,
                "sgfnum-tree: --files-from -: line 1 holds a NUL byte; use -0 for a list made by "
                "-print0\n" +
                    hint},
        listrun{"nulonalaterline",
                "printf 'a.sgf\\nb.sgf\\0\\n' > list && \"$0\" --files-from list", 2,
                "sgfnum-tree: --files-from list: line 2 holds a NUL byte; use -0 for a list made "
                "by -print0\n" +
                    hint},
        // Eight million paths do not fit in 200 MB of address space.
        listrun{"toolargeformemory",
                "yes a.sgf | head -c 50000000 > list && "
                "exec /usr/bin/prlimit --as=200000000 \"$0\" --files-from list",
                1, "sgfnum-tree: --files-from list: Cannot allocate memory\n"}),
    casename);

}  // namespace
