// The list of --files-from: its paths, by lines or by NUL bytes.
#include "tree/pathlist.h"

#include <gtest/gtest.h>

#include "testing/runtool.h"
#include "testing/testtext.h"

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

}  // namespace
