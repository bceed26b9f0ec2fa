// Placing an output from bytes alone, as a record that was never a file of
// its own would: what stands at the output path decides.
#include "convert/placeoutput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <tuple>

#include "testing/records.h"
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

// Takes a folder; gives it open.
folderref openat(const fs::path& folder) {
  openedfolder opened = openfolderat(AT_FDCWD, folder.c_str(), true);
  EXPECT_EQ(opened.error, 0) << folder;
  return opened.folder;
}

// What the listing is said to have shown at the output's name: every order of
// looking and writing gives the same outcome, even where the listing was
// wrong (a swap raced it).
const char* seenname(listed seen) {
  switch (seen) {
    case listed::absent: return "WrittenFirst";
    case listed::regular: return "ListedRegular";
    case listed::other: return "LookedAtFirst";
    case listed::unlisted: return "Unlisted";
  }
  return "";
}

struct placecase {
  const char* name;
  std::function<void(const fs::path& dir)> before;  // makes what stands at dir/o.csv
  outcome what;
  int error;
  std::string after;  // the bytes at o.csv afterwards
};

class Place : public testing::TestWithParam<std::tuple<placecase, listed>> {};

TEST_P(Place, WritesOnlyWhereWhatStandsThereAllows) {
  const auto& [c, seen] = GetParam();
  const scratchfolder dir;
  writefile(dir / "r.sgf", "the record");
  c.before(dir);
  const bool wasfile = fs::is_regular_file(fs::symlink_status(dir / "o.csv"));
  const ino_t inode = wasfile ? identity(dir / "o.csv").inode : 0;
  const auto before = names(dir);
  const folderref folder = openat(dir);
  claimtable claims;
  foldercache folders;
  placeoptions options;
  options.folders = &folders;
  options.claimoutput = [&claims](const outputid& output, const recordid& record) {
    return claimoutput(claims, output, record);
  };
  options.releaseoutput = [&claims](const outputid& output, const recordid& record) {
    releaseclaim(claims, output, record);
  };
  const fileoutcome result =
      placeoutput(identity(dir / "r.sgf"), {folder.get(), "o.csv", seen}, "new", options);
  EXPECT_EQ(result.what, c.what);
  EXPECT_EQ(result.error, c.error);
  if (!c.after.empty()) {
    EXPECT_EQ(readfile(dir / "o.csv"), c.after);
  }
  // Only what was written or found holding the bytes is claimed.
  EXPECT_EQ(claims.size(), result.what == outcome::unwritten ? 0u : 1u);
  if (result.what == outcome::unchanged) {
    EXPECT_EQ(identity(dir / "o.csv").inode, inode) << "an unchanged output keeps its inode";
  }
  EXPECT_EQ(readfile(dir / "r.sgf"), "the record");
  if (fs::exists(dir / "target")) {
    EXPECT_EQ(readfile(dir / "target"), "kept") << "a link is never followed";
  }
  auto want = before;
  if (result.what == outcome::converted) want.insert("o.csv");
  EXPECT_EQ(names(dir), want) << "a temporary file stayed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Place,
    testing::Combine(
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
        testing::Values(listed::absent, listed::regular, listed::other, listed::unlisted)),
    [](const auto& row) {
      return std::string(std::get<0>(row.param).name) + seenname(std::get<1>(row.param));
    });

TEST(Place, AMissingFolderIsNotWritten) {
  const scratchfolder dir;
  foldercache folders;
  int error = 0;
  EXPECT_EQ(cachedfolder(folders, (dir / "gone").string(), error), nullptr);
  EXPECT_EQ(error, ENOENT);
  // A folder removed once open takes no new file, in either order.
  fs::create_directory(dir / "gone");
  const folderref gone = openat(dir / "gone");
  fs::remove(dir / "gone");
  for (const listed seen : {listed::absent, listed::other, listed::unlisted}) {
    const fileoutcome result = placeoutput({}, {gone.get(), "o.csv", seen}, "new", {});
    EXPECT_EQ(result.what, outcome::unwritten) << seenname(seen);
    EXPECT_TRUE(result.error == ENOENT || result.error == EPERM) << seenname(seen);
  }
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
  // Takes a folder's path; gives the output o.csv in it, unlisted.
  const auto in = [&](const fs::path& folder) {
    int error = 0;
    const openfolder* open = cachedfolder(folders, folder.string(), error);
    EXPECT_EQ(error, 0);
    return outputplace{open, "o.csv", listed::unlisted};
  };
  const outputplace once = in(dir / "f");
  EXPECT_EQ(placeoutput(first, once, "one", options).what, outcome::converted);
  EXPECT_EQ(folders.path, (dir / "f").string());
  EXPECT_EQ(folders.folder->inode, identity(dir / "f").inode);
  EXPECT_EQ(in(dir / "f").folder, once.folder) << "opened again";
  const fileoutcome again = placeoutput(first, in(dir / "f"), "one", options);
  EXPECT_EQ(again.what, outcome::unchanged);
  const fileoutcome other = placeoutput(second, in(dir / "f/."), "two", options);
  EXPECT_EQ(other.what, outcome::unwritten);
  EXPECT_EQ(other.error, EEXIST);
  EXPECT_EQ(readfile(dir / "f" / "o.csv"), "one");
  EXPECT_EQ(claims.size(), 1u);
}

// What iswrittenfirst tells beforehand (sgfnum-tree gates by it) is what
// placing does: an unlisted folder is written first until an output is met
// there, another folder is followed afresh, and a listed name goes by what
// the listing showed.
TEST(Place, WhetherAnOutputIsWrittenFirstIsKnownBeforePlacing) {
  const scratchfolder dir;
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  writefile(dir / "a" / "o.csv", "old");
  const folderref a = openat(dir / "a");
  const folderref b = openat(dir / "b");
  foldercache folders;
  placeoptions options;
  options.folders = &folders;
  const outputplace ina{a.get(), "o.csv", listed::unlisted};
  const outputplace nexta{a.get(), "p.csv", listed::unlisted};
  const outputplace inb{b.get(), "o.csv", listed::unlisted};
  EXPECT_TRUE(iswrittenfirst(&folders, ina));
  EXPECT_FALSE(iswrittenfirst(nullptr, ina)) << "with no cache, looked at first";
  EXPECT_TRUE(iswrittenfirst(&folders, {a.get(), "x.csv", listed::absent}));
  EXPECT_FALSE(iswrittenfirst(&folders, {a.get(), "x.csv", listed::regular}));
  EXPECT_FALSE(iswrittenfirst(&folders, {a.get(), "x.csv", listed::other}));
  EXPECT_EQ(placeoutput({1, 1}, ina, "new", options).what, outcome::converted);
  EXPECT_FALSE(iswrittenfirst(&folders, nexta)) << "an output was met in a";
  EXPECT_TRUE(iswrittenfirst(&folders, inb));
  EXPECT_EQ(placeoutput({1, 2}, inb, "new", options).what, outcome::converted);
  EXPECT_TRUE(iswrittenfirst(&folders, nexta)) << "a is followed afresh after b";
}

}  // namespace
