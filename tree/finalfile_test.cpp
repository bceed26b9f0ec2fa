// The files a run writes at its end, the report and the pack: refused over
// what the run reads or writes, standard output however it is spelled, and
// never a file made in a folder of devices.
#include "tree/finalfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert/descriptor.h"
#include "testing/records.h"
#include "testing/runtool.h"
#include "testing/testtext.h"
#include "tree/options.h"

namespace fs = std::filesystem;

namespace {

struct foldercase {
  const char* name;
  const char* path;
  // What isdevicefolder must give for the folder at path.
  bool devices;
};

class DeviceFolder : public testing::TestWithParam<foldercase> {};

// Only looked at: the system's /dev is devtmpfs here, which says tmpfs to
// statfs, and /dev/shm a tmpfs of its own below it.
TEST_P(DeviceFolder, IsToldByWhatTheFolderLiesOn) {
  // O_PATH is enough for the fstatfs and fstat calls in isdevicefolder and needs no right to read
  // the folder.
  const descriptor folder(open(GetParam().path, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) GTEST_SKIP() << GetParam().path << " is not here";
  struct stat here {
  }, dev{};
  // isdevicefolder takes everything on the device mounted at /dev as a folder of devices. A
  // /dev/shm that is only a plain folder there would rightly give true, so the expected false
  // holds only for a mount of its own.
  if (std::string_view(GetParam().path) == "/dev/shm" &&
      (fstat(folder.get(), &here) != 0 || stat("/dev", &dev) != 0 || here.st_dev == dev.st_dev))
    GTEST_SKIP() << "/dev/shm is no mount of its own here";
  EXPECT_EQ(isdevicefolder(folder.get()), GetParam().devices);
}

// /proc, /proc/self/fd, /sys and /dev/pts are told by the file system type alone. /dev is told by
// being a mount apart from the root, or else by the mount table. /dev/shm shows that a tmpfs below
// /dev is not refused merely for its type or its place.
INSTANTIATE_TEST_SUITE_P(
    Folders, DeviceFolder,
    testing::Values(foldercase{"dev", "/dev", true}, foldercase{"proc", "/proc", true},
                    foldercase{"procselffd", "/proc/self/fd", true},
                    foldercase{"sys", "/sys", true}, foldercase{"devpts", "/dev/pts", true},
                    foldercase{"root", "/", false}, foldercase{"devshm", "/dev/shm", false},
                    foldercase{"temporary", "/tmp", false}),
    casename);

// The suite above is registered as Folders/DeviceFolder, so this plain test can use the same name
// without mixing fixtures.
TEST(DeviceFolder, AScratchFolderIsNone) {
  scratchfolder dir;
  const descriptor folder(open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  EXPECT_FALSE(isdevicefolder(folder.get()));
}

struct clashcase {
  const char* name;
  // The arguments after the program's name, with paths relative to the scratch folder.
  std::vector<std::string> args;
  std::string reason;  // what follows "sgfnum-tree: " on the one line before the hint
};

class Clash : public testing::TestWithParam<clashcase> {};

// A report or a pack over a file the run reads, or where it may write an
// output, is a usage error whatever the shard: nothing is read or written.
TEST_P(Clash, IsAUsageErrorAndNothingChanges) {
  // The tree gives each rule of findclash something to meet: a nested record with an old output, a
  // link l to x.sgf, a folder made for --into, and the folder k that the archive k.tar stands for.
  // k has to exist, since findclash compares folders by device and inode.
  scratchfolder dir;
  fs::create_directories(dir / "games" / "v");
  writefile(dir / "games" / "a.sgf", good);
  writefile(dir / "games" / "v" / "a.sgf", other);
  writefile(dir / "games" / "v" / "a.csv", "an old output");
  writefile(dir / "x.sgf", good);
  writefile(dir / "y.sgf", other);
  fs::create_directory(dir / "made");
  fs::create_directory(dir / "k");
  fs::create_symlink("x.sgf", dir / "l");
  // The compressed record and the archives are made by outside tools, so a failure here is one of
  // the setup and stops the test before the program runs.
  const auto packed =
      runcommand(dir, {"/bin/sh", "-c",
                       "gzip -nc x.sgf > games/z0.sgf.gz && bsdtar -cf k.tar y.sgf && "
                       "bsdtar -czf games/k.tar.gz y.sgf"});
  ASSERT_EQ(packed.status, 0) << packed.err;
  // Listed after the setup is complete, so that a later difference can come only from the run.
  const auto before = listtree(dir);
  std::vector<std::string> argv{SGFNUM_TREE_BIN};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const auto run = runcommand(dir, argv);
  EXPECT_EQ(run.status, 2) << run.err;
  // The whole of standard error is compared, so a further message about a record or an archive
  // would fail the case as well.
  EXPECT_EQ(run.err, "sgfnum-tree: " + GetParam().reason + "\n" + std::string(helphint));
  EXPECT_EQ(listtree(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Clash,
    testing::Values(
        // sgfnum-tree --pack *.sgf, the pack's name forgotten.
        clashcase{
            "packnameforgotten", {"--pack", "x.sgf", "y.sgf"}, "--pack x.sgf: is read by this run"},
        clashcase{"reportnameforgotten",
                  {"--report", "x.sgf", "y.sgf"},
                  "--report x.sgf: is read by this run"},
        clashcase{"packarchiveshardzero",
                  {"--shard", "0/2", "--pack", "games/k.tar.gz", "games"},
                  "--pack games/k.tar.gz: is read by this run"},
        clashcase{"packarchiveshardone",
                  {"--shard", "1/2", "--pack", "games/k.tar.gz", "games"},
                  "--pack games/k.tar.gz: is read by this run"},
        clashcase{"reportcompressedshardzero",
                  {"--shard", "0/2", "--report", "games/z0.sgf.gz", "games"},
                  "--report games/z0.sgf.gz: is read by this run"},
        clashcase{"reportcompressedshardone",
                  {"--shard", "1/2", "--report", "games/z0.sgf.gz", "games"},
                  "--report games/z0.sgf.gz: is read by this run"},
        clashcase{"reportarchivenamenotthere",
                  {"--report", "new.TGZ", "games"},
                  "--report new.TGZ: is read by this run"},
        clashcase{"packcompressedname",
                  {"--pack", "p.Sgf.XZ", "games"},
                  "--pack p.Sgf.XZ: is read by this run"},
        clashcase{"packlinktoastart", {"--pack", "l", "x.sgf"}, "--pack l: is read by this run"},
        clashcase{"reportastartfolder",
                  {"--report", "games", "games"},
                  "--report games: is read by this run"},
        clashcase{"reportanoutputinthetree",
                  {"--report", "games/v/a.csv", "games"},
                  "--report games/v/a.csv: may be an output of this run"},
        clashcase{"reportcsvanycase",
                  {"--report", "games/new.CSV", "games"},
                  "--report games/new.CSV: may be an output of this run"},
        clashcase{"packcsvanotherspelling",
                  {"--pack", "./games/v/../new.csv", "games"},
                  "--pack ./games/v/../new.csv: may be an output of this run"},
        clashcase{"reportunderinto",
                  {"--into", "made", "--report", "made/r.csv", "x.sgf"},
                  "--report made/r.csv: may be an output of this run"},
        // DIR made by the run, then taken away again.
        clashcase{"reportunderintomadenow",
                  {"--into", "absent", "--report", "absent/r.csv", "x.sgf"},
                  "--report absent/r.csv: may be an output of this run"},
        clashcase{"reportastartrecordsoutput",
                  {"--report", "x.csv", "x.sgf"},
                  "--report x.csv: may be an output of this run"},
        clashcase{"reportinanarchivesfolder",
                  {"--report", "k/r.csv", "k.tar"},
                  "--report k/r.csv: may be an output of this run"}),
    casename);

// A .csv name where the run writes no output is a report like any other.
TEST(Clash, ACsvNameOutsideTheTreesIsWritten) {
  scratchfolder dir;
  fs::create_directory(dir / "games");
  writefile(dir / "games" / "a.sgf", good);
  const auto run = runcommand(dir, {SGFNUM_TREE_BIN, "--report", "r.csv", "games"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The detail column is empty for a converted record, hence the two tabs in a row.
  EXPECT_EQ(readfile(dir / "r.csv"),
            "path\toutcome\tdetail\toutput\ngames/a.sgf\tconverted\t\tgames/a.csv\n");
}

struct devcase {
  const char* name;
  std::string option;  // --report or --pack
  std::string path;
  // Chooses which half of the checks at the end of the test applies.
  bool through;  // written to standard output; else refused with status 1
};

class DevSpelled : public testing::TestWithParam<devcase> {};

// On a /dev of its own in a private mount namespace, so that the system's
// is never at risk: standard output however it is spelled is written
// through, and no other file is made there, nor in /proc or /sys.
TEST_P(DevSpelled, IsDecidedByWhatThePathResolvesTo) {
  scratchfolder dir;
  writefile(dir / "x.sgf", good);
  // The mount is tried by itself first, so that a system that forbids it skips the test, while a
  // failure in the real command below still counts.
  const auto probe =
      runcommand(dir, {"/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount -t tmpfs none /dev"});
  if (probe.status != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.err;
  const bool pack = GetParam().option == "--pack";
  std::string expected = "path\toutcome\tdetail\toutput\nx.sgf\tconverted\t\tx.csv\n";
  if (pack) {
    // The expected pack is one written to an ordinary file from the same record, so the comparison
    // relies on equal input giving equal bytes.
    const auto reference = runcommand(dir, {SGFNUM_TREE_BIN, "--pack", "ref.npz", "x.sgf"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    expected = readfile(dir / "ref.npz");
  }
  // The shell takes the program as $0, the option as $1 and the path as $2. Standard output is
  // sent to a regular file on purpose: the link then leads to neither a FIFO nor a device, and
  // only the rule for descriptors can write through it. The state of /dev is copied out by the
  // same shell, because that mount is gone once the namespace ends.
  const auto run = runcommand(
      dir, {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
            "mount -t tmpfs none /dev && ln -s /proc/self/fd/1 /dev/stdout && "
            "printf old > /dev/old.tsv && "
            "{ \"$0\" -j1 \"$1\" \"$2\" x.sgf > out.bin 2> err.txt; echo $? > status; "
            "readlink /dev/stdout > link; ls -A /dev > listed; cat /dev/old.tsv > old; }",
            SGFNUM_TREE_BIN, GetParam().option, GetParam().path});
  // This is the status of the shell, whose last command is cat; the program's own status is in the
  // file named status.
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string err = readfile(dir / "err.txt");
  // A rename onto /dev/stdout would have replaced the link with a file.
  EXPECT_EQ(readfile(dir / "link"), "/proc/self/fd/1\n");
  // ls -A also lists names that begin with a dot, so a temporary file left behind would show up
  // too.
  EXPECT_EQ(readfile(dir / "listed"), "old.tsv\nstdout\n");
  EXPECT_EQ(readfile(dir / "old"), "old");
  if (GetParam().through) {
    EXPECT_EQ(readfile(dir / "status"), "0\n") << err;
    EXPECT_EQ(readfile(dir / "out.bin"), expected);
  } else {
    EXPECT_EQ(readfile(dir / "status"), "1\n") << err;
    EXPECT_EQ(err, "sgfnum-tree: " + GetParam().path +
                       ": in a folder of devices (devtmpfs, procfs or sysfs): only a device or a "
                       "FIFO is written there\n");
    EXPECT_EQ(readfile(dir / "out.bin"), "");
    // The refusal comes before x.sgf is converted, so not even its output is there.
    EXPECT_FALSE(fs::exists(dir / "x.csv"));
  }
}

// //dev/stdout and the other spellings lie in a folder with the device and inode of /dev, so the
// name stdout gives descriptor 1, although the text alone would not match. /dev/new.tsv is refused
// because the folder is on the mount at /dev, a tmpfs here; the /proc and /sys paths are refused
// by their file system type. /dev/old.tsv shows that a regular file already there is not replaced
// either.
INSTANTIATE_TEST_SUITE_P(
    Spellings, DevSpelled,
    testing::Values(devcase{"reportdoubleslash", "--report", "//dev/stdout", true},
                    devcase{"reportdot", "--report", "/dev/./stdout", true},
                    devcase{"reportslashes", "--report", "/dev//stdout", true},
                    devcase{"reportdotdot", "--report", "/dev/../dev/stdout", true},
                    devcase{"packdoubleslash", "--pack", "//dev/stdout", true},
                    devcase{"packdot", "--pack", "/dev/./stdout", true},
                    devcase{"packslashes", "--pack", "/dev//stdout", true},
                    devcase{"packdotdot", "--pack", "/dev/../dev/stdout", true},
                    devcase{"reportnew", "--report", "/dev/new.tsv", false},
                    devcase{"reportold", "--report", "/dev/old.tsv", false},
                    devcase{"packnewspelled", "--pack", "/dev/../dev/./new.npz", false},
                    devcase{"reportproc", "--report", "/proc/self/r.tsv", false},
                    devcase{"packsys", "--pack", "/sys/p.npz", false}),
    casename);

struct devoutputcase {
  const char* name;
  std::vector<std::string> args;
  // The line without its newline; the test adds that, so the message must end where this text
  // ends.
  std::string said;  // a line standard error must hold
};

class DevOutput : public testing::TestWithParam<devoutputcase> {};

// Nor are outputs, or an archive's folder, or DIR made in a folder of
// devices: on a /dev of its own, as above.
TEST_P(DevOutput, IsNeverMadeInAFolderOfDevices) {
  scratchfolder dir;
  writefile(dir / "x.sgf", good);
  const auto probe =
      runcommand(dir, {"/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount -t tmpfs none /dev"});
  if (probe.status != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.err;
  // The inputs are made inside the new mount, as it hides whatever /dev held before. The braces
  // keep the redirections to the program alone, and its status goes to a file for the test to
  // read.
  std::vector<std::string> argv{
      "/usr/bin/unshare",
      "-m",
      "/bin/sh",
      "-c",
      "mount -t tmpfs none /dev && ln -s /proc/self/fd/1 /dev/stdout && cp x.sgf /dev/x.sgf && "
      "gzip -nc x.sgf > /dev/z.sgf.gz && bsdtar -cf /dev/k.tar x.sgf && "
      "{ \"$0\" \"$@\" > out.txt 2> err.txt; echo $? > status; ls -A /dev > listed; }",
      SGFNUM_TREE_BIN};
  // The arguments must follow the program, which the shell takes as $0, to reach it as "$@".
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const auto run = runcommand(dir, argv);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string err = readfile(dir / "err.txt");
  EXPECT_EQ(readfile(dir / "status"), "1\n") << err;
  // Searched for and not compared whole, since a run over //dev/ meets two records and an archive
  // and may report each of them.
  EXPECT_NE(err.find(GetParam().said + "\n"), std::string::npos) << err;
  // Exactly what the setup put there: no x.csv, z.csv, k, out or a, and no temporary file.
  EXPECT_EQ(readfile(dir / "listed"), "k.tar\nstdout\nx.sgf\nz.sgf.gz\n");
}

// The end shared by the messages for outputs, archive folders and DIR. It is worded differently
// from what describefinal gives for a report or a pack, so neither text can stand in for the
// other.
const std::string nofile =
    ": in a folder of devices (devtmpfs, procfs or sysfs), where no file is made";

// The messages repeat the path as it was given: //dev/ leads to //dev/x.csv, and DIR keeps its
// "..". In the deeper case neither a nor a/b exists, so the refusal has to come before the first
// missing folder is made, or the listing would show a.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevOutput,
    testing::Values(
        devoutputcase{"record",
                      {"/dev/x.sgf"},
                      "sgfnum-tree: /dev/x.sgf: could not write /dev/x.csv" + nofile},
        devoutputcase{"compressed",
                      {"/dev/z.sgf.gz"},
                      "sgfnum-tree: /dev/z.sgf.gz: could not write /dev/z.csv" + nofile},
        devoutputcase{
            "archive", {"/dev/k.tar"}, "sgfnum-tree: /dev/k.tar: could not make /dev/k" + nofile},
        devoutputcase{"searched",
                      {"//dev/"},
                      "sgfnum-tree: //dev/x.sgf: could not write //dev/x.csv" + nofile},
        devoutputcase{
            "into", {"--into", "/dev/out", "x.sgf"}, "sgfnum-tree: --into /dev/out" + nofile},
        devoutputcase{"intodeeper",
                      {"--into", "/dev/../dev/a/b", "x.sgf"},
                      "sgfnum-tree: --into /dev/../dev/a/b" + nofile}),
    casename);

}  // namespace
