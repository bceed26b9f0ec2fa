// A folder's listing: every name it holds is found with its type, and no
// other, among thousands of names that differ in a byte.
#include "convert/listfolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "convert/descriptor.h"
#include "testing/runtool.h"

namespace fs = std::filesystem;

namespace {

// Takes a folder; gives its listing.
folderlisting listed(const fs::path& folder) {
  const descriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(fd) << folder;
  return listfolder(fd.get());
}

TEST(ListFolder, AnEmptyFolderHoldsNoName) {
  scratchfolder dir;
  const folderlisting listing = listed(dir.path());
  EXPECT_EQ(listing.error, 0);
  EXPECT_TRUE(listing.entries.empty());
  for (const char* name : {"", ".", "..", "g.csv"}) EXPECT_EQ(findlisted(listing, name), nullptr);
}

// Names that differ in one byte, in their case or their length, among
// thousands: each is found as itself, and the names beside them are not.
TEST(ListFolder, FindsEveryNameItHoldsAndNoOther) {
  scratchfolder dir;
  constexpr int count = 3000;
  // Short names, and long ones that share their first eight bytes and more.
  const auto nameof = [](int k) {
    return (k % 2 == 0 ? "g" : "a-long-shared-start-") + std::to_string(k) + ".csv";
  };
  for (int k = 0; k < count; ++k) std::ofstream(dir.path() / nameof(k));
  fs::create_directory(dir.path() / "G1.csv");
  fs::create_symlink("g0.csv", dir.path() / "g1.csv.lnk");
  const folderlisting listing = listed(dir.path());
  ASSERT_EQ(listing.error, 0);
  ASSERT_EQ(listing.entries.size(), std::size_t{count} + 2);
  for (int k = 0; k < count; ++k) {
    const std::string name = nameof(k);
    const listedentry* entry = findlisted(listing, name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->name, name);
    EXPECT_TRUE(entry->type == DT_REG || entry->type == DT_UNKNOWN) << name;
    EXPECT_EQ(findlisted(listing, name + "x"), nullptr) << name;
    EXPECT_EQ(findlisted(listing, name.substr(0, name.size() - 1)), nullptr) << name;
    EXPECT_EQ(findlisted(listing, nameof(k + 1 + count)), nullptr) << name;
  }
  const listedentry* folder = findlisted(listing, "G1.csv");
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->type == DT_DIR || folder->type == DT_UNKNOWN);
  const listedentry* link = findlisted(listing, "g1.csv.lnk");
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->type == DT_LNK || link->type == DT_UNKNOWN);
  for (const char* name : {"", ".", "..", "g0.cs", "G2.csv", "g1.csv.LNK", "a-long-shared-start-"})
    EXPECT_EQ(findlisted(listing, name), nullptr) << name;
}

}  // namespace
