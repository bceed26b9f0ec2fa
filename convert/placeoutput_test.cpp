// Placing an output from bytes alone, as a record that was never a file of
// its own would: what stands at the output path decides.
#include "convert/placeoutput.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "testing/runtool.h"
#include "testing/testtext.h"

namespace fs = std::filesystem;

namespace {

// Takes a path; gives the identity of the file there.
recordid identity(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return {info.st_dev, info.st_ino};
}

struct placecase {
  const char* name;
  std::function<void(const fs::path& dir)> before;  // makes what stands at dir/o.csv
  outcome what;
  int error;
  std::string after;  // the bytes at o.csv afterwards
};

class Place : public testing::TestWithParam<placecase> {};

TEST_P(Place, WritesOnlyWhereWhatStandsThereAllows) {
  const scratchfolder dir;
  writefile(dir / "r.sgf", "the record");
  GetParam().before(dir);
  const bool wasfile = fs::is_regular_file(fs::symlink_status(dir / "o.csv"));
  const ino_t inode = wasfile ? identity(dir / "o.csv").inode : 0;
  const fileoutcome result = placeoutput(identity(dir / "r.sgf"), dir / "o.csv", "new", {});
  EXPECT_EQ(result.what, GetParam().what);
  EXPECT_EQ(result.error, GetParam().error);
  if (!GetParam().after.empty()) {
    EXPECT_EQ(readfile(dir / "o.csv"), GetParam().after);
  }
  if (result.what == outcome::unchanged) {
    EXPECT_EQ(identity(dir / "o.csv").inode, inode) << "an unchanged output keeps its inode";
  }
  EXPECT_EQ(readfile(dir / "r.sgf"), "the record");
  if (fs::exists(dir / "target")) {
    EXPECT_EQ(readfile(dir / "target"), "kept") << "a link is never followed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Place,
    testing::Values(
        placecase{"free", [](const fs::path&) {}, outcome::converted, 0, "new"},
        placecase{"older", [](const fs::path& d) { writefile(d / "o.csv", "old"); },
                  outcome::converted, 0, "new"},
        placecase{"same", [](const fs::path& d) { writefile(d / "o.csv", "new"); },
                  outcome::unchanged, 0, "new"},
        placecase{"folder", [](const fs::path& d) { fs::create_directory(d / "o.csv"); },
                  outcome::unwritten, EISDIR, ""},
        placecase{"recorditself",
                  [](const fs::path& d) { fs::create_hard_link(d / "r.sgf", d / "o.csv"); },
                  outcome::unwritten, EEXIST, "the record"},
        placecase{"link",
                  [](const fs::path& d) {
                    writefile(d / "target", "kept");
                    fs::create_symlink("target", d / "o.csv");
                  },
                  outcome::converted, 0, "new"}),
    casename);

TEST(Place, AMissingFolderIsNotWritten) {
  const scratchfolder dir;
  const fileoutcome result = placeoutput({}, dir / "gone" / "o.csv", "new", {});
  EXPECT_EQ(result.what, outcome::unwritten);
  EXPECT_EQ(result.error, ENOENT);
}

// The claims see the output as its folder's identity and its name, however
// the folder is spelled; the folder is looked up once while it stays the same.
TEST(Place, ClaimsDecideAndTheFolderIsLookedUpOnce) {
  const scratchfolder dir;
  fs::create_directory(dir / "f");
  claimtable claims;
  foldercache folders;
  placeoptions options;
  options.folders = &folders;
  options.claimoutput = [&claims](const outputid& output, const recordid& record) {
    return claimoutput(claims, output, record);
  };
  options.settleclaim = [&claims](const outputid& output, int error) {
    settleclaim(claims, output, error);
  };
  const recordid first{1, 1};
  const recordid second{1, 2};
  EXPECT_EQ(placeoutput(first, dir / "f" / "o.csv", "one", options).what, outcome::converted);
  EXPECT_EQ(folders.path, (dir / "f").string());
  EXPECT_EQ(folders.inode, identity(dir / "f").inode);
  const fileoutcome again = placeoutput(first, dir / "f" / "o.csv", "one", options);
  EXPECT_EQ(again.what, outcome::unchanged);
  const fileoutcome other = placeoutput(second, dir / "f/./o.csv", "two", options);
  EXPECT_EQ(other.what, outcome::unwritten);
  EXPECT_EQ(other.error, EEXIST);
  EXPECT_EQ(readfile(dir / "f" / "o.csv"), "one");
  EXPECT_EQ(claims.size(), 1u);
}

}  // namespace
