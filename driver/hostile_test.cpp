// Damaged and hostile inputs through the built program: each gets its
// message or its conversion, the run goes on, the status stays 1, the input
// is never changed and no stray file is left; opening never waits and no
// input, however endless, aborts the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "convert/convertrecord.h"
#include "convert/descriptor.h"
#include "testing/loadmemory.h"
#include "testing/records.h"
#include "testing/runtool.h"
#include "testing/testtext.h"

namespace fs = std::filesystem;

namespace {

const std::string sizeerr = "\nboardsize not supported\n\n";

std::string randombytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(random());
  return s;
}

struct Hostile {
  const char* name;
  std::function<std::string()> record;  // the bytes of in.sgf
  std::string err;                      // expected standard error
  std::string csv;  // expected in.csv, "" for none; "*" to compare with the library
};

class HostileRecord : public testing::TestWithParam<Hostile> {};

TEST_P(HostileRecord, GetsItsMessageOrConversionAndNothingElse) {
  const scratchfolder dir;
  const std::string record = GetParam().record();
  writefile(dir / "in.sgf", record);
  writefile(dir / "next.sgf", "(;SZ[9];B[aa])");
  const auto run = runtool(dir, {"in.sgf", "next.sgf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.substr(0, 16), "processing in.sg");
  EXPECT_NE(run.out.find("processing next.sgf\n"), std::string::npos) << "the run went on";
  EXPECT_EQ(readfile(dir / "next.csv"), "4\r\n1\r\n5\r\n6\r\n7\r\n0\r\n6565");
  EXPECT_TRUE(readfile(dir / "in.sgf") == record) << "the input was changed";
  std::string csv = GetParam().csv == "*" ? expectedcsv(record) : GetParam().csv;
  if (GetParam().csv != "*") {
    EXPECT_EQ(run.err, GetParam().err);
  }
  std::set<std::string> want{"in.sgf", "next.sgf", "next.csv"};
  if (!csv.empty()) want.insert("in.csv");
  EXPECT_EQ(names(dir), want);
  if (!csv.empty()) {
    EXPECT_TRUE(readfile(dir / "in.csv") == csv) << "output differs";
  }
}

std::string nested(std::size_t depth) {
  std::string r = "(;SZ[19]";
  r.append(depth, '(').append(";B[pd]").append(depth, ')').append(")");
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileRecord,
    testing::Values(
        Hostile{"EmptyFile", [] { return std::string(); }, sizeerr, ""},
        Hostile{"OnlyFF", [] { return std::string(4096, '\xff'); }, sizeerr, ""},
        Hostile{"NulBytesInside", [] { return std::string("(;SZ[19]\0;B[pd]\0;W[dd])", 24); }, "",
                "4\r\n3\r\n5\r\n6\r\n7\r\n0\r\n8068\r\n6868"},
        Hostile{"LoadingStopsAtFF", [] { return std::string("(;SZ[19];B[pd]\xff;W[dd])"); }, "",
                "4\r\n3\r\n5\r\n6\r\n7\r\n0\r\n8068"},
        Hostile{"MegabyteOfRandomBytes", [] { return randombytes(1 << 20, 1); }, "", "*"},
        Hostile{"RandomBytesAfterAHeader",
                [] { return "(;SZ[19];B[pd]" + randombytes(1 << 20, 2); }, "", "*"},
        Hostile{"SixtyFourMegabyteRecord",
                [] {
                  std::string r = "(;SZ[19];B[pd]C[";
                  r.append(64 << 20, 'x').append("];W[dd]").append(1 << 20, '\n').append(")");
                  return r;
                },
                "", "4\r\n3\r\n5\r\n6\r\n7\r\n0\r\n8068\r\n6868"},
        Hostile{"MillionNestedParentheses", [] { return nested(1000000); }, "",
                "4\r\n3\r\n5\r\n6\r\n7\r\n0\r\n8068"},
        Hostile{"HundredThousandBranches",
                [] {
                  std::string r = "(;SZ[19](;B[pd]";
                  for (int k = 0; k < 100000; ++k) r += ")(";
                  return r + ";W[dd]))";
                },
                "", "4\r\n3\r\n5\r\n6\r\n7\r\n0\r\n8068"},
        Hostile{"UnclosedEverything", [] { return std::string("(;SZ[19];B[pd](;W[dd]C[open"); }, "",
                "4\r\n3\r\n5\r\n6\r\n7\r\n0\r\n8068\r\n6868"},
        Hostile{"TruncatedLastMove", [] { return std::string("(;SZ[19];B[pd];W[d"); },
                "\nerror while parsing the file\n\n", ""}),
    casename);

class HostilePath : public testing::Test {
 protected:
  scratchfolder dir;
};

TEST_F(HostilePath, DirectoryNamedLikeARecordReadsAsEmpty) {
  fs::create_directory(dir / "x.sgf");
  const auto run = runtool(dir, {"x.sgf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "processing x.sgf\n");
  EXPECT_EQ(run.err, sizeerr);
  EXPECT_EQ(names(dir), (std::set<std::string>{"x.sgf"}));
}

TEST_F(HostilePath, DanglingLinkIsNotFound) {
  fs::create_symlink(dir / "nowhere.sgf", dir / "link.sgf");
  const auto run = runtool(dir, {"link.sgf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "processing link.sgf\nfile not found");
  EXPECT_EQ(names(dir), (std::set<std::string>{"link.sgf"}));
}

TEST_F(HostilePath, FifoWithAWriterConverts) {
  ASSERT_EQ(mkfifo((dir / "f.sgf").c_str(), 0600), 0);
  // The writer is there before sgfnum opens the FIFO (opened for reading and
  // writing, which never waits), and sends a record larger than a pipe
  // holds, in pieces: the later pieces go only as sgfnum reads.
  // Its writes wait at most 20 s for room, so that a failed run cannot hang
  // the test.
  const int fd = open((dir / "f.sgf").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string record = "(;SZ[19]C[" + std::string(200000, 'x') + "];B[pd];W[dd])";
  std::thread writer([&record, fd] {
    for (std::size_t at = 0; at < record.size();) {
      pollfd room{fd, POLLOUT, 0};
      if (poll(&room, 1, 20000) != 1) break;
      const ssize_t n =
          write(fd, record.data() + at, std::min<std::size_t>(1000, record.size() - at));
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  const auto run = runcommand(dir, {"/usr/bin/timeout", "20", SGFNUM_BIN, "f.sgf"});
  writer.join();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readfile(dir / "f.csv"), "4\r\n3\r\n5\r\n6\r\n7\r\n0\r\n8068\r\n6868");
}

TEST_F(HostilePath, FifoWhoseWriterWaitsBeforeWritingIsWaitedFor) {
  ASSERT_EQ(mkfifo((dir / "f.sgf").c_str(), 0600), 0);
  // Opened for reading and writing, the writer is there before sgfnum opens
  // the FIFO; it writes only later.
  const int fd = open((dir / "f.sgf").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::thread writer([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string record = "(;SZ[9];B[aa])";
    EXPECT_EQ(write(fd, record.data(), record.size()), static_cast<ssize_t>(record.size()));
    close(fd);
  });
  const auto run = runcommand(dir, {"/usr/bin/timeout", "20", SGFNUM_BIN, "f.sgf"});
  writer.join();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readfile(dir / "f.csv"), "4\r\n1\r\n5\r\n6\r\n7\r\n0\r\n6565");
}

// A FIFO named on the command line, by either program.
struct NamedFifo {
  const char* name;
  std::vector<std::string> command;  // run in the folder of s.sgf
  fs::path output;                   // below that folder
};

class NamedFifoRun : public testing::TestWithParam<NamedFifo> {};

// Read as cat reads it: the open waits for a writer that comes only later.
// The writer gives up after 20 s without a reader, the run after 20 s in all.
TEST_P(NamedFifoRun, WaitsForAWriterThatComesLate) {
  const scratchfolder dir;
  ASSERT_EQ(mkfifo((dir / "s.sgf").c_str(), 0600), 0);
  bool written = false;
  std::thread writer([&dir, &written] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int fd = -1;
    // Without a reader, a writer's open that does not wait fails with ENXIO.
    while ((fd = open((dir / "s.sgf").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           errno == ENXIO && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fd < 0) return;
    const descriptor out(fd);
    written = write(out.get(), good.data(), good.size()) == static_cast<ssize_t>(good.size());
  });
  std::vector<std::string> command{"/usr/bin/timeout", "20"};
  command.insert(command.end(), GetParam().command.begin(), GetParam().command.end());
  const auto run = runcommand(dir, command);
  writer.join();
  EXPECT_TRUE(written) << "no reader came";
  EXPECT_EQ(run.err.find("boardsize not supported"), std::string::npos) << run.err;
  EXPECT_EQ(readfile(dir / GetParam().output), goodcsv) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Programs, NamedFifoRun,
                         testing::Values(NamedFifo{"sgfnum", {SGFNUM_BIN, "s.sgf"}, "s.csv"},
                                         NamedFifo{"tree", {SGFNUM_TREE_BIN, "s.sgf"}, "s.csv"},
                                         NamedFifo{"treeinto",
                                                   {SGFNUM_TREE_BIN, "--into", "out", "s.sgf"},
                                                   "out/s.csv"}),
                         casename);

// Takes a process and a FIFO's path; gives whether the process waits for the
// FIFO's writer: in the open (sgfnum), or holding it open (sgfnum-tree).
bool waitsonfifo(pid_t pid, const fs::path& fifo) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::error_code ignored;
  // Where the kernel keeps a reader's open until a writer comes.
  if (readfile(proc / "wchan") == "wait_for_partner") return true;
  for (const auto& fd : fs::directory_iterator(proc / "fd", ignored))
    if (fs::read_symlink(fd.path(), ignored) == fifo) return true;
  return false;
}

struct StoppedFifo {
  const char* name;
  std::vector<std::string> command;  // run in the folder of s.sgf
  bool bysignal;                     // ended by the signal itself, else status 130
};

class NamedFifoStopped : public testing::TestWithParam<StoppedFifo> {};

// A SIGINT ends a run that waits for a FIFO's writer, and nothing is written:
// sgfnum by the signal's default action, sgfnum-tree with its status 130.
TEST_P(NamedFifoStopped, EndsOnSigintWhileWaitingForAWriter) {
  const scratchfolder dir;
  ASSERT_EQ(mkfifo((dir / "s.sgf").c_str(), 0600), 0);
  const auto& command = GetParam().command;
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || chdir(dir.path().c_str()) != 0)
      _exit(127);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!waitsonfifo(child, dir / "s.sgf") && std::chrono::steady_clock::now() < deadline) {
    if (waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(ended) << "ended without waiting for a writer, status " << status;
  if (!ended) {
    ASSERT_EQ(kill(child, SIGINT), 0);
    while (waitpid(child, &status, WNOHANG) != child && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "SIGINT did not end the run";
    } else if (GetParam().bysignal) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    }
  }
  EXPECT_EQ(names(dir), (std::set<std::string>{"s.sgf"}));
}

INSTANTIATE_TEST_SUITE_P(Programs, NamedFifoStopped,
                         testing::Values(StoppedFifo{"sgfnum", {SGFNUM_BIN, "s.sgf"}, true},
                                         StoppedFifo{"tree", {SGFNUM_TREE_BIN, "s.sgf"}, false}),
                         casename);

class FifoRun : public testing::TestWithParam<runner> {};

TEST_P(FifoRun, DirectoryModeWithAFifoRecordAndAFifoOutputGoesOn) {
  const scratchfolder dir;
  // No writer: the record reads as empty. A FIFO at an output path is replaced.
  ASSERT_EQ(mkfifo((dir / "f.sgf").c_str(), 0666), 0);
  ASSERT_EQ(mkfifo((dir / "g.csv").c_str(), 0666), 0);
  writefile(dir / "g.sgf", "(;SZ[9];B[aa])");
  giveto(GetParam(), dir);
  const asrunner as(GetParam());
  const auto run = runcommand(dir, as({"/usr/bin/timeout", "20", SGFNUM_BIN}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, sizeerr);
  // Read only once it is a regular file: reading a FIFO would wait for ever.
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "g.csv")));
  EXPECT_EQ(readfile(dir / "g.csv"), "4\r\n1\r\n5\r\n6\r\n7\r\n0\r\n6565");
  EXPECT_EQ(names(dir), (std::set<std::string>{"f.sgf", "g.sgf", "g.csv"}));
}

INSTANTIATE_TEST_SUITE_P(Runners, FifoRun, testing::Values(runner::self, runner::nobody),
                         [](const auto& row) {
                           return std::string(row.param == runner::self ? "Self" : "Nobody");
                         });

TEST_F(HostilePath, ReadErrorRefusesTheRecord) {
  // The process's own memory reads with EIO at 0, where nothing is mapped.
  writefile(dir / "a.sgf", "(;SZ[9];B[aa])");
  fs::create_symlink("/proc/self/mem", dir / "mem.sgf");
  const auto run = runtool(dir, {"mem.sgf", "a.sgf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "processing mem.sgf\nprocessing a.sgf\n");
  EXPECT_EQ(run.err, "\ncould not read mem.sgf: Input/output error\n\n");
  EXPECT_EQ(names(dir), (std::set<std::string>{"a.sgf", "a.csv", "mem.sgf"}));
}

// Endless and huge records between two good ones, under an address-space
// limit: each is refused with its message and the run goes on.
struct Endless {
  const char* name;
  std::function<bool(const fs::path& at)> make;  // false: cannot be made here
  const char* limit;                             // the address space, in KiB
  std::string err;
  std::string csv;  // "" for none
};

class EndlessRecord : public testing::TestWithParam<Endless> {};

TEST_P(EndlessRecord, IsRefusedAndTheRunGoesOn) {
#ifdef SGFNUM_SANITIZED
  GTEST_SKIP() << "sanitized programs cannot start under an address-space limit";
#endif
  const scratchfolder dir;
  if (!GetParam().make(dir / "e.sgf")) GTEST_SKIP() << "cannot be made here";
  writefile(dir / "a.sgf", "(;SZ[9];B[aa])");
  writefile(dir / "b.sgf", "(;SZ[9];B[bb])");
  const auto run = runcommand(dir, aftershell(std::string("ulimit -v ") + GetParam().limit,
                                              {SGFNUM_BIN, "a.sgf", "e.sgf", "b.sgf"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "processing a.sgf\nprocessing e.sgf\nprocessing b.sgf\n");
  EXPECT_EQ(run.err, GetParam().err);
  EXPECT_EQ(readfile(dir / "a.csv"), "4\r\n1\r\n5\r\n6\r\n7\r\n0\r\n6565");
  EXPECT_EQ(readfile(dir / "b.csv"), "4\r\n1\r\n5\r\n6\r\n7\r\n0\r\n6666");
  std::set<std::string> want{"a.sgf", "b.sgf", "e.sgf", "a.csv", "b.csv"};
  if (!GetParam().csv.empty()) want.insert("e.csv");
  EXPECT_EQ(names(dir), want);
  if (!GetParam().csv.empty()) {
    EXPECT_EQ(readfile(dir / "e.csv"), GetParam().csv);
  }
}

bool zerodevice(const fs::path& at) {
  // Like the system's zero device, made here.
  return mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
}

bool sparsefile(const fs::path& at, const std::string& start) {
  writefile(at, start);
  return truncate(at.c_str(), off_t{100} << 30) == 0;
}

const std::string toolarge = "\ncould not read e.sgf: File too large\n\n";
const std::string nomemory = "\ncould not read e.sgf: Cannot allocate memory\n\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, EndlessRecord,
    testing::Values(Endless{"ZeroDevice", zerodevice, "3000000", toolarge, ""},
                    Endless{"ZeroDeviceInLittleMemory", zerodevice, "400000", nomemory, ""},
                    Endless{"SparseFile", [](const fs::path& at) { return sparsefile(at, ""); },
                            "3000000", toolarge, ""},
                    Endless{"SparseFileInLittleMemory",
                            [](const fs::path& at) { return sparsefile(at, ""); }, "400000",
                            nomemory, ""},
                    Endless{"SparseFileWhoseRecordEndsEarly",
                            [](const fs::path& at) { return sparsefile(at, "(;SZ[9];B[cc]\xff"); },
                            "3000000", "", "4\r\n1\r\n5\r\n6\r\n7\r\n0\r\n6767"}),
    casename);

// A folder in memory (/dev/shm) where the system has one, else below the
// temporary folder; removed with all it holds when its holder goes.
class memoryfolder {
 public:
  memoryfolder() {
    std::string pattern = "/dev/shm/sgfnum-test-XXXXXX";
    if (fs::is_directory("/dev/shm") && mkdtemp(pattern.data()) != nullptr) where = pattern;
  }
  ~memoryfolder() {
    std::error_code ignored;
    if (!where.empty()) fs::remove_all(where, ignored);
  }
  memoryfolder(const memoryfolder&) = delete;
  memoryfolder& operator=(const memoryfolder&) = delete;
  fs::path path() const { return where.empty() ? fallback.path() : where; }

 private:
  fs::path where;
  scratchfolder fallback;
};

// A record that grows while it is read, by both programs.
struct Growing {
  const char* name;
  std::vector<std::string> command;  // run in the record's folder
  std::string err;                   // what standard error holds
  std::string report;                // r.tsv afterwards, "" for none
};

class GrowingRecord : public testing::TestWithParam<Growing> {};

// An appender adds to a record of 200 MB from before the run starts until it
// ends, so the record is longer than its size at fstat long before it is read
// to that size: it is refused, never loaded to its end. Before, it was read to
// wherever the appender had got.
TEST_P(GrowingRecord, IsRefusedAsChangedWhileRead) {
  const memoryfolder dir;
  const fs::path record = dir.path() / "big.sgf";
  writefile(record, "(;SZ[19];B[pd];W[dd]C[" + std::string(200 << 20, 'x') + "])");
  const auto startsize = fs::file_size(record);
  std::atomic<bool> done{false};
  std::thread appender([&record, &done] {
    const descriptor out(open(record.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    const std::string more = "(;SZ[9];B[aa])";
    std::string chunk;
    while (chunk.size() < 4096) chunk += more;
    while (!done && write(out.get(), chunk.data(), chunk.size()) > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  });
  while (fs::file_size(record) == startsize) std::this_thread::yield();
  const auto run = runcommand(dir.path(), GetParam().command);
  done = true;
  appender.join();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(GetParam().err), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir.path() / "big.csv"));
  if (!GetParam().report.empty()) {
    EXPECT_EQ(readfile(dir.path() / "r.tsv"),
              "path\toutcome\tdetail\toutput\n" + GetParam().report);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, GrowingRecord,
    testing::Values(Growing{"sgfnum",
                            {SGFNUM_BIN, "big.sgf"},
                            "\ncould not read big.sgf: file changed as we read it\n\n",
                            ""},
                    Growing{"tree",
                            {SGFNUM_TREE_BIN, "--report", "r.tsv", "big.sgf"},
                            "big.sgf: file changed as we read it\n",
                            "big.sgf\tunreadable\tfile changed as we read it\t\n"}),
    casename);

}  // namespace
