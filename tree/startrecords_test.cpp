// A record of the run is never an output of it: a record given as PATH that
// stands where another record's output goes keeps its bytes, whichever of
// the two is converted first.
#include "tree/startrecords.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/records.h"
#include "testing/runtool.h"
#include "testing/testtext.h"

namespace fs = std::filesystem;

namespace {

struct keptcase {
  const char* name;
  std::string make;               // run by /bin/sh in the folder, after x and x.csv are made
  std::vector<std::string> args;  // after -j N
  std::string kept;               // the record that must keep its bytes
  std::string said;               // a line standard error must hold
};

class StartRecord : public testing::TestWithParam<std::tuple<keptcase, const char*>> {};

TEST_P(StartRecord, IsNeverReplacedByAnOutput) {
  const auto& [row, jobs] = GetParam();
  scratchfolder dir;
  fs::create_directories(dir / "games");
  writefile(dir / "x", good);
  writefile(dir / "x.csv", other);
  writefile(dir / "games" / "a.sgf", good);
  const auto made = runcommand(dir, {"/bin/sh", "-c", row.make});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string record = readfile(dir / row.kept);
  std::vector<std::string> argv{SGFNUM_TREE_BIN, "-j", jobs};
  argv.insert(argv.end(), row.args.begin(), row.args.end());
  const auto run = runcommand(dir, argv);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(readfile(dir / row.kept), record);
  EXPECT_FALSE(fs::is_symlink(dir / row.kept));
  EXPECT_NE(run.err.find(row.said + "\n"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartRecord,
    testing::Combine(
        testing::Values(
            keptcase{"recordfirst",
                     "true",
                     {"x.csv", "x"},
                     "x.csv",
                     "sgfnum-tree: x: could not write x.csv: File exists"},
            keptcase{"outputfirst",
                     "true",
                     {"x", "x.csv"},
                     "x.csv",
                     "sgfnum-tree: x: could not write x.csv: File exists"},
            keptcase{"compressed",
                     "gzip -nc x > x.sgf.gz",
                     {"x.sgf.gz", "x.csv"},
                     "x.csv",
                     "sgfnum-tree: x.sgf.gz: could not write x.csv: File exists"},
            keptcase{"member",
                     "mkdir k && cp x.csv k/a.csv && bsdtar -cf k.tar -C games a.sgf",
                     {"k.tar", "k/a.csv"},
                     "k/a.csv",
                     "sgfnum-tree: k.tar/a.sgf: could not write k/a.csv: File exists"},
            keptcase{"throughalink",
                     "ln -s x.csv r.sgf",
                     {"x", "r.sgf"},
                     "x.csv",
                     "sgfnum-tree: x: could not write x.csv: File exists"},
            keptcase{"underinto",
                     "mkdir -p out/games && cp x.csv out/games/a.csv",
                     {"--into", "out", "games", "out/games/a.csv"},
                     "out/games/a.csv",
                     "sgfnum-tree: games/a.sgf: could not write out/games/a.csv: File exists"}),
        testing::Values("1", "8")),
    [](const auto& row) {
      return std::string(std::get<0>(row.param).name) + "_j" + std::get<1>(row.param);
    });

}  // namespace
