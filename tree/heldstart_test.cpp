// --into DIR checked and made before anything is read: a DIR made by the run
// that is a start folder is the same usage error as one that was there, and
// a DIR that cannot be made or opened is one failure.
#include "tree/heldstart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/records.h"
#include "testing/runtool.h"
#include "testing/testtext.h"
#include "tree/options.h"

namespace fs = std::filesystem;

namespace {

// Takes a folder; makes games (two records and an archive of two) in it.
void makegames(const fs::path& dir) {
  fs::create_directories(dir / "games" / "sub");
  writefile(dir / "games" / "a.sgf", good);
  writefile(dir / "games" / "sub" / "b.sgf", other);
  const auto packed =
      runcommand(dir / "games", {"/usr/bin/bsdtar", "-cf", "k.tar", "a.sgf", "sub/b.sgf"});
  ASSERT_EQ(packed.status, 0) << packed.err;
}

struct madecase {
  const char* name;
  std::vector<std::string> args;
  std::string reason;  // what follows "sgfnum-tree: " before the hint
};

class IntoMade : public testing::TestWithParam<madecase> {};

// Made by the run or there before, DIR that is a start folder is refused,
// and the folders the run made for it are taken away again.
TEST_P(IntoMade, IsTheSameUsageErrorAsWhenItExists) {
  scratchfolder dir;
  makegames(dir);
  const auto before = listtree(dir);
  std::vector<std::string> argv{SGFNUM_TREE_BIN};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const auto run = runcommand(dir, argv);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.err, "sgfnum-tree: " + GetParam().reason + "\n" + std::string(helphint));
  EXPECT_EQ(listtree(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntoMade,
    testing::Values(
        madecase{"asecondstart", {"--into", "out", "games", "out"}, "--into out: holds out"},
        madecase{"spelledwithdot", {"--into", "out/.", "games", "out"}, "--into out/.: holds out"},
        madecase{"deeper", {"--into", "a/b", "games", "a/b"}, "--into a/b: holds a/b"},
        madecase{"afirststart", {"--into", "out", "out", "games"}, "--into out: holds out"},
        madecase{"withareport",
                 {"--into", "out", "--report", "r.tsv", "games", "./out"},
                 "--into out: holds ./out"}),
    casename);

struct unmadecase {
  const char* name;
  std::function<void(const fs::path&)> setup;
  std::string into;
  std::string reason;
  bool asnobody = false;
};

class IntoUnmade : public testing::TestWithParam<unmadecase> {};

// One message before anything is read, status 1, nothing written: not one
// message for each record and member.
TEST_P(IntoUnmade, IsOneFailureBeforeAnythingIsRead) {
  scratchfolder dir;
  makegames(dir);
  GetParam().setup(dir);
  if (GetParam().asnobody && geteuid() != 0) GTEST_SKIP() << "needs root, to run as nobody";
  giveto(GetParam().asnobody ? runner::nobody : runner::self, dir / "games");
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  const auto before = listtree(dir);
  const asrunner as(GetParam().asnobody ? runner::nobody : runner::self);
  const auto run = runcommand(
      dir, as({SGFNUM_TREE_BIN, "--into", GetParam().into, "--report", "games/r.tsv", "games"}));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "sgfnum-tree: --into " + GetParam().into + ": " + GetParam().reason + "\n");
  EXPECT_EQ(listtree(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntoUnmade,
    testing::Values(
        unmadecase{"afileontheway", [](const fs::path& d) { writefile(d / "f", "a file"); },
                   "f/out", "Not a directory"},
        unmadecase{"afileatdir", [](const fs::path& d) { writefile(d / "f", "a file"); }, "f",
                   "Not a directory"},
        unmadecase{"adanglinglinkontheway",
                   [](const fs::path& d) { fs::create_symlink("nowhere", d / "dangling"); },
                   "dangling/out", "No such file or directory"},
        unmadecase{"anunwritablefolder",
                   [](const fs::path& d) {
                     fs::create_directory(d / "ro");
                     fs::permissions(d / "ro", fs::perms::owner_all | fs::perms::others_read |
                                                   fs::perms::others_exec);
                   },
                   "ro/out", "Permission denied", true},
        unmadecase{"anunopenablefolder",
                   [](const fs::path& d) {
                     fs::create_directory(d / "locked");
                     fs::permissions(d / "locked", fs::perms::owner_all);
                   },
                   "locked", "Permission denied", true}),
    casename);

}  // namespace
