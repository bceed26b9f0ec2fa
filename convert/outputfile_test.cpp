/*
 * Runs the output writer on real files in a scratch folder, checking the bytes and mostly also the
 * full set of names left, so that a stray temporary file fails a test. The fixture's write opens
 * the folder anew and picks naming::free or naming::replace; naming::link is passed to writeoutput
 * directly. A parameterised suite first puts something other than a regular file at the output's
 * name. The last tests call holdsexactly and temporaryname on their own.
 */
#include "convert/outputfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include "convert/descriptor.h"
#include "testing/records.h"
#include "testing/runtool.h"
#include "testing/testtext.h"

namespace fs = std::filesystem;

namespace {

class WriteOutput : public testing::Test {
 protected:
  // Takes the name, bytes and whether the name is free; writes the output in dir.
  int write(const std::string& name, const std::string& bytes, bool free, mode_t mode = 0640) {
    const descriptor folder(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return writeoutput(folder.get(), name, bytes, mode, free ? naming::free : naming::replace);
  }

  scratchfolder dir;
};

TEST_F(WriteOutput, WritesTheBytesExactlyWithTheModeGiven) {
  // The explicit length keeps the last two bytes: without it the string would end at the NUL,
  // after six characters.
  const std::string bytes("4\r\n3\r\n\0\xff", 8);
  // A umask of 022 takes nothing from 0604, so the mode arrives whole; one of 077 would leave 0600
  // and fail the check below.
  EXPECT_EQ(write("o.csv", bytes, true, 0604), 0);
  EXPECT_EQ(readfile(dir / "o.csv"), bytes);
  EXPECT_EQ(fs::status(dir / "o.csv").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  EXPECT_EQ(names(dir), std::set<std::string>{"o.csv"});
}

TEST_F(WriteOutput, AFileThatAppearedMeanwhileIsReplaced) {
  writefile(dir / "o.csv", "earlier");
  // The name is taken although naming::free is passed, so linking gives EEXIST and the writer goes
  // on to rename a temporary name over it.
  EXPECT_EQ(write("o.csv", "new", true), 0);
  EXPECT_EQ(readfile(dir / "o.csv"), "new");
  EXPECT_EQ(names(dir), std::set<std::string>{"o.csv"});
}

TEST_F(WriteOutput, ReplacingGivesANewInodeAndLeavesOtherLinksAlone) {
  writefile(dir / "o.csv", "earlier");
  fs::create_hard_link(dir / "o.csv", dir / "other");
  // Two names share the inode here. The rename takes o.csv off it, so the count falls from 2 to 1;
  // writing in place would leave it at 2.
  const auto before = fs::hard_link_count(dir / "other");
  EXPECT_EQ(write("o.csv", "new", false), 0);
  EXPECT_EQ(readfile(dir / "o.csv"), "new");
  EXPECT_EQ(readfile(dir / "other"), "earlier");
  EXPECT_EQ(fs::hard_link_count(dir / "other"), before - 1);
  EXPECT_EQ(names(dir), (std::set<std::string>{"o.csv", "other"}));
}

// What can stand at an output path besides a regular file: each is replaced
// whole, its target (if any) never reached.
struct Standing {
  const char* name;
  std::function<bool(const fs::path& at, const fs::path& dir)> make;  // false: cannot here
};

class WriteOutputOver : public WriteOutput, public testing::WithParamInterface<Standing> {};

TEST_P(WriteOutputOver, ReplacesItWhole) {
  // A maker gives false where the system refuses, as for a device node made without privilege;
  // that case is skipped, not failed.
  if (!GetParam().make(dir / "o.csv", dir)) GTEST_SKIP() << "cannot be made here";
  // Taken after the maker ran, so it already holds o.csv and, for LinkToAFile, target.
  const auto before = names(dir);
  EXPECT_EQ(write("o.csv", "new", false), 0);
  // symlink_status looks at the name itself; status would follow a link to a regular file and pass
  // though nothing was replaced.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "o.csv")));
  EXPECT_EQ(readfile(dir / "o.csv"), "new");
  EXPECT_EQ(names(dir), before);
  if (fs::exists(dir / "target")) {
    EXPECT_EQ(readfile(dir / "target"), "keep");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteOutputOver,
    testing::Values(Standing{"LinkToAFile",
                             [](const fs::path& at, const fs::path& dir) {
                               writefile(dir / "target", "keep");
                               fs::create_symlink("target", at);
                               return true;
                             }},
                    Standing{"DanglingLink",
                             [](const fs::path& at, const fs::path&) {
                               // Nothing is called nowhere, so a write through the link would add
                               // that name and break the comparison of names.
                               fs::create_symlink("nowhere", at);
                               return true;
                             }},
                    Standing{"Fifo", [](const fs::path& at,
                                        const fs::path&) { return mkfifo(at.c_str(), 0600) == 0; }},
                    Standing{"DeviceNode",
                             [](const fs::path& at, const fs::path&) {
                               // Like the system's null device, made here.
                               return mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
                             }},
                    Standing{"Socket",
                             [](const fs::path& at, const fs::path&) {
                               sockaddr_un address{};
                               address.sun_family = AF_UNIX;
                               // A path as long as sun_path would leave no room for the closing
                               // NUL, which comes from the zeroed struct since copy writes none.
                               if (at.native().size() >= sizeof address.sun_path) return false;
                               at.native().copy(address.sun_path, at.native().size());
                               const descriptor s(socket(AF_UNIX, SOCK_STREAM, 0));
                               // bind creates the name, and it stays when the descriptor closes,
                               // so the socket still stands there for the test.
                               return bind(s.get(), reinterpret_cast<const sockaddr*>(&address),
                                           sizeof address) == 0;
                             }}),
    casename);

TEST_F(WriteOutput, MissingFolderGivesItsErrnoAndNoFile) {
  // The folder was opened, then removed: the kernel refuses new files in it
  // (ENOENT, or EPERM for an unnamed one on ext4).
  fs::create_directory(dir / "gone");
  const descriptor folder(open((dir / "gone").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  fs::remove(dir / "gone");
  const int failure = writeoutput(folder.get(), "o.csv", "x", 0644, naming::free);
  EXPECT_TRUE(failure == ENOENT || failure == EPERM) << failure;
  EXPECT_TRUE(fs::is_empty(dir));
}

// Linking where the name is thought free never replaces what stands there.
TEST_F(WriteOutput, LinkingGivesFileExistsAndLeavesTheNameAsItWas) {
  writefile(dir / "o.csv", "earlier");
  // A folder takes a name as much as a file does: linkat gives EEXIST for both.
  fs::create_directory(dir / "folder.csv");
  const descriptor folder(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(writeoutput(folder.get(), "o.csv", "new", 0644, naming::link), EEXIST);
  EXPECT_EQ(writeoutput(folder.get(), "folder.csv", "new", 0644, naming::link), EEXIST);
  EXPECT_EQ(writeoutput(folder.get(), "fresh.csv", "new", 0644, naming::link), 0);
  EXPECT_EQ(readfile(dir / "o.csv"), "earlier");
  EXPECT_EQ(readfile(dir / "fresh.csv"), "new");
  EXPECT_EQ(names(dir), (std::set<std::string>{"o.csv", "folder.csv", "fresh.csv"}));
}

// A file-size limit in this process, lifted again when the holder goes;
// SIGXFSZ is ignored meanwhile, so that a write beyond it fails with EFBIG.
class sizelimit {
 public:
  explicit sizelimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit lower = saved;
    // Only the soft limit is lowered, since an unprivileged process may raise it again up to the
    // hard one, as the destructor must.
    lower.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lower);
    previous = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~sizelimit() {
    // The limit is lifted before the signal's handling returns, so that no write meets the low
    // limit with the signal active.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
  }
  sizelimit(const sizelimit&) = delete;
  sizelimit& operator=(const sizelimit&) = delete;

 private:
  rlimit saved{};
  void (*previous)(int) = nullptr;
};

TEST_F(WriteOutput, FailedWriteLeavesTheEarlierFileAndNoTemporary) {
  writefile(dir / "kept.csv", "earlier");
  // The results are checked after the limit is lifted, so that it cannot cut short what the checks
  // themselves write.
  int fresh = 0, replacing = 0;
  {
    const sizelimit limit(1024);
    fresh = write("new.csv", std::string(4096, 'x'), true);
    replacing = write("kept.csv", std::string(4096, 'x'), false);
  }
  EXPECT_EQ(fresh, EFBIG);
  EXPECT_EQ(replacing, EFBIG);
  EXPECT_EQ(readfile(dir / "kept.csv"), "earlier");
  EXPECT_EQ(names(dir), std::set<std::string>{"kept.csv"});
}

TEST(HoldsExactly, TellsTheSameBytesFromAnyOther) {
  const scratchfolder dir;
  const auto holds = [&](const char* name, const std::string& bytes) {
    return holdsexactly(AT_FDCWD, (dir / name).c_str(), bytes);
  };
  // More than three chunks of 65536 bytes, so readsexactly needs at least four reads.
  const std::string big(200000, 'b');
  writefile(dir / "big", big);
  writefile(dir / "target", "same");
  fs::create_symlink("target", dir / "link");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  std::string changed = big;
  // With full reads this byte lies in the third chunk (131072 to 196607), so comparing only the
  // first would miss it.
  changed[150000] = 'c';
  EXPECT_TRUE(holds("big", big));
  EXPECT_FALSE(holds("big", changed));
  EXPECT_FALSE(holds("big", big + "b"));
  EXPECT_FALSE(holds("big", big.substr(1)));
  EXPECT_TRUE(holds("target", "same"));
  EXPECT_FALSE(holds("link", "same")) << "a link is never followed";
  // The FIFO's size is 0, like that of the bytes asked for, so it is the check for a regular file
  // that refuses it.
  EXPECT_FALSE(holds("fifo", "")) << "and a FIFO never waited on";
  EXPECT_FALSE(holds("folder", ""));
  EXPECT_FALSE(holds("missing", ""));
}

TEST(TemporaryName, IsHiddenBesideTheOutputAndFitsAName) {
  const std::regex pattern(R"(\.game\.csv\.[A-Za-z0-9]{6})");
  EXPECT_TRUE(std::regex_match(temporaryname("game.csv"), pattern));
  // Six characters out of 62 give about 57 billion suffixes, so two equal ones by chance are not a
  // concern.
  EXPECT_NE(temporaryname("game.csv"), temporaryname("game.csv"));
  const std::string longest(NAME_MAX, 'n');
  // With NAME_MAX at 255, 247 characters are kept: 1 + 247 + 1 + 6 = 255.
  const std::string cut = temporaryname(longest);
  EXPECT_EQ(cut.size(), std::size_t{NAME_MAX});
  EXPECT_EQ(cut.substr(0, 1 + NAME_MAX - 8), std::string(".").append(NAME_MAX - 8, 'n'));
}

}  // namespace
