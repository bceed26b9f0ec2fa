#include "sources/archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "convert/convertrecord.h"
#include "convert/descriptor.h"
#include "convert/recordnames.h"
#include "testing/generate.h"
#include "testing/loadmemory.h"
#include "testing/records.h"
#include "testing/runtool.h"
#include "testing/testtext.h"

namespace {

// Takes a folder and a shell line; runs the line there and gives whether it
// succeeded.
bool inshell(const std::filesystem::path& dir, const std::string& line) {
  const toolrun run = runcommand(dir, {"/bin/sh", "-c", line});
  EXPECT_EQ(run.status, 0) << line << "\n" << run.err;
  return run.status == 0;
}

// Takes a record's bytes; gives the marked text that loading its file gives.
std::string loadedas(const std::string& bytes) {
  const loadedbytes loaded = loadmemory(bytesof(bytes));
  return {reinterpret_cast<const char*>(loaded.text.get()), loaded.length};
}

// Takes a loaded text; gives its bytes, the marker included ("" when none).
std::string textof(const loadedrecord& loaded) {
  if (!loaded.text) return {};
  return {reinterpret_cast<const char*>(loaded.text.get()), loaded.length};
}

// Takes a loaded record; gives the errno of its failure, 0 when loaded.
int errorof(const loadedrecord& loaded) { return loaded.failure ? loaded.failure->error : 0; }

// Takes a loaded record; gives the reason of its failure, "" when none.
std::string reasonof(const loadedrecord& loaded) {
  return loaded.failure ? loaded.failure->reason : std::string();
}

struct seen {
  std::string stored;
  std::string safe;  // "<unsafe>" when unsafe
  int error = 0;
  std::string text;
  std::uint64_t charge = 0;
  bool verified = true;
};

struct readback {
  std::vector<seen> members;  // those handed on verified, or unverified and settled as passed
  std::vector<seen> dropped;  // those handed on unverified and settled as failed
  std::string reason;
  std::vector<std::uint64_t> charges;  // as startload was called
  bool leftopen = false;               // the descriptor is still open after reading
  std::uint64_t heldafter = 0;         // what the budget held once every member was dropped
};

// Takes a file; gives the format that the suffix of an archive holding its
// bytes would name: a zip, a 7z, a compressed tar or a plain one.
archiveformat formatof(const std::filesystem::path& file) {
  const std::string first = readfile(file).substr(0, 6);
  if (first.starts_with("PK")) return archiveformat::zip;
  if (first.starts_with("7z\xbc\xaf")) return archiveformat::sevenzip;
  for (const char* magic : {"\x1f\x8b", "BZh",
                            "\xfd"
                            "7zXZ",
                            "\x28\xb5\x2f\xfd"})
    if (first.starts_with(magic)) return archiveformat::compressedtar;
  return archiveformat::tar;
}

// Takes an archive's path, the ceiling, the format it is read in (by
// default the one its bytes would be named for) and whether it is loaded raw;
// reads it and gives what was handed on.
readback readpath(const std::filesystem::path& file, std::size_t most = maxrecord,
                  std::optional<archiveformat> format = std::nullopt, bool raw = false) {
  readback back;
  const descriptor fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd) << file;
  memorybudget budget(std::numeric_limits<std::uint64_t>::max() / 2);
  archiveoptions options;
  options.most = most;
  options.raw = raw;
  options.startload = [&](std::uint64_t bytes) {
    back.charges.push_back(bytes);
    return startcharge(budget, bytes);
  };
  options.settle = [&back](bool passed) {
    if (passed) return;
    for (seen& member : back.members) EXPECT_FALSE(member.verified) << member.stored;
    back.dropped = std::move(back.members);
    back.members.clear();
  };
  back.reason = readarchive(
      fd.get(), format.value_or(formatof(file)), options, [&back](archivemember member) {
        back.members.push_back({member.stored, member.safe.value_or("<unsafe>"),
                                errorof(member.loaded), textof(member.loaded),
                                member.loaded.held.bytes(), member.verified});
        return readstep::next;
      });
  back.leftopen = fcntl(fd.get(), F_GETFD) != -1;
  back.heldafter = budget.held;
  return back;
}

// Takes a compressed record's path, the ceiling, the budget that charges
// it (none: not charged) and whether it is loaded raw; gives it read.
loadedrecord readcompressedpath(const std::filesystem::path& file, std::size_t most = maxrecord,
                                memorybudget* budget = nullptr, bool raw = false) {
  const descriptor fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd) << file;
  archiveoptions options;
  options.most = most;
  options.raw = raw;
  if (budget != nullptr)
    options.startload = [budget](std::uint64_t bytes) { return startcharge(*budget, bytes); };
  loadedrecord loaded = readcompressed(fd.get(), options);
  EXPECT_NE(fcntl(fd.get(), F_GETFD), -1) << "the descriptor was closed";
  return loaded;
}

// Takes a read archive; checks that startload was called once for each
// member that was loaded, before it was handed on holding at least that
// charge, and that dropping the members released their charges.
void expectcharged(const readback& back) {
  std::vector<std::uint64_t> held;
  for (const seen& member : back.dropped)
    if (member.charge != 0) held.push_back(member.charge);
  for (const seen& member : back.members)
    if (member.charge != 0) held.push_back(member.charge);
  ASSERT_EQ(back.charges.size(), held.size());
  for (std::size_t k = 0; k < held.size(); ++k) EXPECT_GE(held[k], back.charges[k]) << k;
  EXPECT_EQ(back.heldafter, 0u);
}

// --- names ---

struct namerow {
  const char* name;
  std::string given;
  std::string gives;  // "" for none
};

class SafeMember : public testing::TestWithParam<namerow> {};

TEST_P(SafeMember, NeverClimbsOutOfItsFolder) {
  const std::optional<std::string> safe = getsafemember(GetParam().given);
  EXPECT_EQ(safe.value_or(""), GetParam().gives);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SafeMember,
    testing::Values(namerow{"plain", "a.sgf", "a.sgf"},
                    namerow{"in_folders", "2019/04/01/a.sgf", "2019/04/01/a.sgf"},
                    namerow{"leading_dot_slash", "./a.sgf", "a.sgf"},
                    namerow{"dot_slashes", "././a/./b.sgf", "a/b.sgf"},
                    namerow{"repeated_slashes", ".//a//b.sgf", "a/b.sgf"},
                    namerow{"trailing_slash", "a/b/", "a/b"},
                    namerow{"dots_in_names", "..a/b..sgf", "..a/b..sgf"},
                    namerow{"dot_sgf", ".sgf", ".sgf"}, namerow{"absolute", "/etc/a.sgf", ""},
                    namerow{"absolute_doubled", "//a.sgf", ""}, namerow{"climbs", "../a.sgf", ""},
                    namerow{"climbs_after_dot", "./../a.sgf", ""},
                    namerow{"climbs_inside", "a/../../b.sgf", ""},
                    namerow{"dotdot_inside_that_stays", "a/../b.sgf", ""},
                    namerow{"dotdot_at_end", "a/..", ""}, namerow{"empty", "", ""},
                    namerow{"dot_slash_alone", "./", ""}, namerow{"dot_alone", ".", ""},
                    namerow{"slash_alone", "/", ""}),
    casename);

// --- every format ---

// A collection of records of every kind that loading treats apart, among
// files and folders that are no records, in "c" below dir; gives the
// marked text each record must load as, by its path below "c".
std::map<std::string, std::string> writecollection(const std::filesystem::path& dir) {
  const std::filesystem::path c = dir / "c";
  std::filesystem::create_directories(c / "deep/er");
  std::filesystem::create_directories(c / "folder.sgf");
  std::filesystem::create_directories(c / "examples");
  writefile(c / "good.sgf", good);
  writefile(c / "other.SGF", other);
  writefile(c / "deep/er/lower.sgf", "(;sz[19];b[pd];w[dp])");
  writefile(c / "marker.sgf", "(;SZ[19];B[pd]\xff;W[dd]\xff)");
  writefile(c / "empty.sgf", "");
  writefile(c / "large.sgf", sizedrecord(0, 7, 300 << 10));
  writefile(c / "folder.sgf/in.sgf", other);
  writefile(c / "notes.txt", "no record");
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(SGFNUM_SOURCE_DIR) / "examples"))
    if (issgf(entry.path().filename().string()))
      std::filesystem::copy_file(entry.path(), c / "examples" / entry.path().filename());
  std::map<std::string, std::string> expected;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(c))
    if (entry.is_regular_file() && issgf(entry.path().filename().string()))
      expected[entry.path().lexically_relative(c).string()] = loadedas(readfile(entry.path()));
  return expected;
}

struct formatrow {
  const char* name;
  std::string make;  // makes the archive "a" from the folder "c"
};

class ArchiveFormat : public testing::TestWithParam<formatrow> {};

TEST_P(ArchiveFormat, HandsOnEveryRecordLoadedAsItsFileLoads) {
  const scratchfolder dir;
  const std::map<std::string, std::string> expected = writecollection(dir);
  ASSERT_TRUE(inshell(dir, GetParam().make));
  const readback back = readpath(dir / "a");
  EXPECT_EQ(back.reason, "");
  EXPECT_TRUE(back.leftopen);
  std::map<std::string, std::string> got;
  for (const seen& member : back.members) {
    EXPECT_EQ(member.error, 0) << member.stored;
    EXPECT_TRUE(got.emplace(member.safe, member.text).second) << "twice: " << member.stored;
    // Every format here gives each member's size in its header, which its
    // buffer is had for at once (an empty member's is a first room, had
    // before it is known that no byte comes).
    const std::uint64_t size = std::filesystem::file_size(dir / "c" / member.safe);
    EXPECT_EQ(member.charge, loadcharge(size != 0 ? size : 64 << 10)) << member.stored;
  }
  EXPECT_EQ(got, expected);
  expectcharged(back);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ArchiveFormat,
    testing::Values(
        formatrow{"pax_tar", "bsdtar -cf a -C c ."},
        formatrow{"ustar", "bsdtar --format ustar -cf a -C c ."},
        formatrow{"gnu_tar", "bsdtar --format gnutar -cf a -C c ."},
        formatrow{"plain_names", "cd c && bsdtar -cf ../a *"},
        formatrow{"tar_gz", "bsdtar -czf a -C c ."}, formatrow{"tar_bz2", "bsdtar -cjf a -C c ."},
        formatrow{"tar_xz", "bsdtar -cJf a -C c ."},
        formatrow{"tar_zst", "bsdtar --zstd -cf a -C c ."},
        formatrow{"tar_gz_by_gzip", "bsdtar -cf - -C c . | gzip > a"},
        formatrow{"tar_zst_by_zstd", "bsdtar -cf - -C c . | zstd -q > a"},
        formatrow{"zip", "bsdtar --format zip -cf a -C c ."},
        formatrow{"zip_stored", "bsdtar --format zip --options zip:compression=store -cf a -C c ."},
        formatrow{"zip_written_to_a_pipe", "bsdtar --format zip -cf - -C c . | cat > a"},
        formatrow{"sevenzip", "bsdtar --format 7zip -cf a -C c ."},
        formatrow{"sevenzip_bzip2",
                  "bsdtar --format 7zip --options 7zip:compression=bzip2 -cf a "
                  "-C c ."}),
    casename);

// --- compressed records ---

struct compressrow {
  const char* name;
  std::string command;  // compresses r.sgf into "r.sgf" + suffix
  std::string suffix;
};

class CompressedFormat : public testing::TestWithParam<compressrow> {};

TEST_P(CompressedFormat, LoadsTheRecordAsItsFileLoads) {
  const std::vector<std::string> records = {good, "(;sz[9];w[ee])", "(;SZ[19];B[pd]\xff;W[dd])", "",
                                            sizedrecord(1, 3, 400 << 10)};
  for (const std::string& record : records) {
    const scratchfolder dir;
    writefile(dir / "r.sgf", record);
    ASSERT_TRUE(inshell(dir, GetParam().command));
    memorybudget budget(std::uint64_t{1} << 40);
    {
      const loadedrecord loaded =
          readcompressedpath(dir / ("r.sgf" + GetParam().suffix), maxrecord, &budget);
      EXPECT_EQ(errorof(loaded), 0) << reasonof(loaded);
      EXPECT_EQ(textof(loaded), loadedas(record)) << record.substr(0, 40);
      // Its size is not known before it is read: charged as its buffer
      // grows, for at least its bytes, while its text is held.
      EXPECT_GE(loaded.held.bytes(), loadcharge(record.size())) << record.size();
      EXPECT_EQ(budget.held, loaded.held.bytes());
    }
    EXPECT_EQ(budget.held, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CompressedFormat,
                         testing::Values(compressrow{"gzip", "gzip -k r.sgf", ".gz"},
                                         compressrow{"bzip2", "bzip2 -k r.sgf", ".bz2"},
                                         compressrow{"xz", "xz -k r.sgf", ".xz"},
                                         compressrow{"zstd", "zstd -q r.sgf", ".zst"},
                                         compressrow{"gzip_twice_joined",
                                                     "head -c 10 r.sgf | gzip > r.sgf.gz && "
                                                     "tail -c +11 r.sgf | gzip >> r.sgf.gz",
                                                     ".gz"}),
                         casename);

// Asked to, every source loads a record raw: its case kept, to its end past
// any 0xFF.
struct rawrow {
  const char* name;
  std::string make;  // makes "a" from r.sgf
  bool archive;      // "a" is an archive (else a compressed record)
};

class Raw : public testing::TestWithParam<rawrow> {};

TEST_P(Raw, LoadsTheRecordAsWrittenToItsEnd) {
  const scratchfolder dir;
  writefile(dir / "r.sgf",
            "(;sz[9]pb[Ab\xe9"
            "c];b[aa]\xff;w[bb])");
  ASSERT_TRUE(inshell(dir, GetParam().make));
  const std::string want =
      "(;sz[9]pb[Ab\xe9"
      "c];b[aa]\xff;w[bb])\xff";
  if (!GetParam().archive) {
    const loadedrecord loaded = readcompressedpath(dir / "a", maxrecord, nullptr, true);
    EXPECT_EQ(errorof(loaded), 0) << reasonof(loaded);
    EXPECT_EQ(textof(loaded), want);
    return;
  }
  const readback back = readpath(dir / "a", maxrecord, std::nullopt, true);
  EXPECT_EQ(back.reason, "");
  ASSERT_EQ(back.members.size(), 1u);
  EXPECT_EQ(back.members[0].error, 0);
  EXPECT_EQ(back.members[0].text, want);
}

INSTANTIATE_TEST_SUITE_P(Sources, Raw,
                         testing::Values(rawrow{"tar_member", "bsdtar -cf a r.sgf", true},
                                         rawrow{"tar_gz_member", "bsdtar -czf a r.sgf", true},
                                         rawrow{"gzip", "gzip -c r.sgf > a", false},
                                         rawrow{"xz", "xz -c r.sgf > a", false}),
                         casename);

struct badcompressedrow {
  const char* name;
  std::string make;  // makes "z"
  std::size_t most;
  int error;
  std::size_t length;  // of the loaded text, when error is 0
  std::string reason;  // "" for any libarchive reason, when error is EIO
};

class BadCompressed : public testing::TestWithParam<badcompressedrow> {};

TEST_P(BadCompressed, IsBoundedOrRefusedWithTheReason) {
  const scratchfolder dir;
  writefile(dir / "r.sgf", sizedrecord(0, 5, 200 << 10));
  std::mt19937 random(11);
  std::string noise(5000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  writefile(dir / "noise", noise);
  ASSERT_TRUE(inshell(dir, GetParam().make));
  const loadedrecord loaded = readcompressedpath(dir / "z", GetParam().most);
  EXPECT_EQ(errorof(loaded), GetParam().error) << reasonof(loaded);
  if (GetParam().error == 0) {
    EXPECT_EQ(loaded.length, GetParam().length);
  } else {
    EXPECT_FALSE(loaded.text);
  }
  if (GetParam().error == EIO) {
    if (GetParam().reason.empty()) {
      EXPECT_NE(reasonof(loaded), "");
    } else {
      EXPECT_EQ(reasonof(loaded), GetParam().reason);
    }
  }
}

constexpr std::size_t mebibyte = std::size_t{1} << 20;

// Takes an offset from the end; gives the shell line that flips a bit of the
// byte there in z.
std::string flip(int fromend) {
  return "python3 -c \"b = bytearray(open('z', 'rb').read()); b[" + std::to_string(fromend) +
         "] ^= 1; open('z', 'wb').write(b)\"";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadCompressed,
    testing::Values(
        badcompressedrow{"zeros_at_the_ceiling", "head -c 1048576 /dev/zero | gzip > z", mebibyte,
                         0, mebibyte + 1, ""},
        badcompressedrow{"zeros_past_the_ceiling", "head -c 1048577 /dev/zero | gzip > z", mebibyte,
                         EFBIG, 0, ""},
        badcompressedrow{"xz_zeros_past_the_ceiling", "head -c 3000000 /dev/zero | xz > z",
                         mebibyte, EFBIG, 0, ""},
        badcompressedrow{"zeros_after_a_marker",
                         "(printf 'a\\377'; head -c 3000000 /dev/zero) | "
                         "zstd -q > z",
                         mebibyte, 0, 2, ""},
        badcompressedrow{"cut_in_half",
                         "gzip -c r.sgf > g && head -c $(($(stat -c %s g) / 2)) g > z", maxrecord,
                         EIO, 0, ""},
        badcompressedrow{"random_bytes", "cp noise z", maxrecord, EIO, 0, "not compressed"},
        badcompressedrow{"random_bytes_after_gzip_magic",
                         "(printf '\\037\\213\\010\\000'; cat noise) > z", maxrecord, EIO, 0, ""},
        badcompressedrow{"plain_record", "cp r.sgf z", maxrecord, EIO, 0, "not compressed"},
        badcompressedrow{"empty_file", ": > z", maxrecord, EIO, 0, ""},
        // gzip's checks, through zlib, to the stream's very end: past the
        // first 0xFF, where loading stops, and past every member.
        badcompressedrow{"gzip_crc_flipped", "gzip -n -c r.sgf > z && " + flip(-8), maxrecord, EIO,
                         0, "crc error"},
        badcompressedrow{"gzip_length_flipped", "gzip -n -c r.sgf > z && " + flip(-4), maxrecord,
                         EIO, 0, "length error"},
        badcompressedrow{"gzip_crc_flipped_after_a_marker",
                         "(printf '(;SZ[19]\\377'; cat r.sgf) | gzip -n > z && " + flip(-8),
                         maxrecord, EIO, 0, "crc error"},
        badcompressedrow{"gzip_first_member_flipped",
                         "printf '(;SZ[19])' | gzip -n > z && gzip -n -c r.sgf >> z && " + flip(-8),
                         maxrecord, EIO, 0, "crc error"},
        badcompressedrow{"gzip_trailer_cut", "gzip -n -c r.sgf | head -c -3 > z", maxrecord, EIO, 0,
                         "unexpected end of file"},
        badcompressedrow{"gzip_then_zeros",
                         "printf '(;SZ[19])' | gzip -n > z && head -c 1000 /dev/zero >> z",
                         maxrecord, 0, 10, ""},
        badcompressedrow{"gzip_then_garbage", "printf '(;SZ[19])' | gzip -n > z && printf x >> z",
                         maxrecord, EIO, 0, "trailing garbage"},
        badcompressedrow{"gzip_then_half_a_magic",
                         "printf '(;SZ[19])' | gzip -n > z && printf '\\037' >> z", maxrecord, EIO,
                         0, "unexpected end of file"},
        // The other three: their checks at the end of the stream, after the
        // first 0xFF, run too.
        badcompressedrow{"xz_end_flipped_after_a_marker",
                         "(printf '(;SZ[19]\\377'; cat r.sgf) | xz > z && " + flip(-1), maxrecord,
                         EIO, 0, ""},
        badcompressedrow{"zstd_checksum_flipped_after_a_marker",
                         "(printf '(;SZ[19]\\377'; cat r.sgf) | zstd -q > z && " + flip(-1),
                         maxrecord, EIO, 0, ""},
        badcompressedrow{"bzip2_crc_flipped_after_a_marker",
                         "(printf '(;SZ[19]\\377'; cat r.sgf) | bzip2 > z && " + flip(-3),
                         maxrecord, EIO, 0, ""}),
    casename);

// --- hostile archives ---

struct expectmember {
  std::string stored;
  std::string safe;  // "<unsafe>" when unsafe
  int error = 0;
};

struct hostilerow {
  const char* name;
  std::string make;  // makes the archive "a" in an empty folder
  std::vector<expectmember> members;
  bool whole = true;  // read to its end
  std::size_t most = maxrecord;
};

class HostileArchive : public testing::TestWithParam<hostilerow> {};

TEST_P(HostileArchive, HandsOnOnlyWhatIsSafeAndSaysWhy) {
  const scratchfolder dir;
  ASSERT_TRUE(inshell(dir, GetParam().make));
  const readback back = readpath(dir / "a", GetParam().most);
  EXPECT_EQ(back.reason.empty(), GetParam().whole) << back.reason;
  EXPECT_TRUE(back.leftopen);
  ASSERT_EQ(back.members.size(), GetParam().members.size());
  for (std::size_t k = 0; k < back.members.size(); ++k) {
    const seen& got = back.members[k];
    const expectmember& want = GetParam().members[k];
    EXPECT_EQ(got.stored, want.stored);
    EXPECT_EQ(got.safe, want.safe) << want.stored;
    EXPECT_EQ(got.error, want.error) << want.stored;
    // Only what is safe and within the ceiling is loaded, and charged.
    EXPECT_EQ(got.charge != 0,
              got.safe != "<unsafe>" && want.error != EFBIG && want.error != ENOTSUP)
        << want.stored;
    if (got.error == 0 && got.safe != "<unsafe>") {
      EXPECT_NE(got.text, "") << want.stored;
    } else {
      EXPECT_EQ(got.text, "") << want.stored;
    }
  }
  expectcharged(back);
}

const std::string records = "printf '(;SZ[19];B[pd])' > a.sgf && printf '(;SZ[9];W[ee])' > b.sgf";

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileArchive,
    testing::Values(
        hostilerow{"names_that_climb",
                   "mkdir up mid && " + records +
                       " && mv a.sgf up && mv b.sgf mid && echo x > "
                       "ok.sgf && bsdtar -cPf a -s ',^up/,../,' -s ',^mid/,x/../../,' up/a.sgf "
                       "mid/b.sgf ok.sgf",
                   {{"../a.sgf", "<unsafe>"}, {"x/../../b.sgf", "<unsafe>"}, {"ok.sgf", "ok.sgf"}}},
        hostilerow{"absolute_names",
                   records + " && bsdtar -cPf a -s ',^a,/tmp/a,' -s ',^b,//b,' a.sgf b.sgf",
                   {{"/tmp/a.sgf", "<unsafe>"}, {"/b.sgf", "<unsafe>"}}},
        hostilerow{"zip_names_that_climb",
                   records + " && bsdtar --format zip -cPf a -s ',^a,../a,' -s ',^b,/b,' a.sgf "
                             "b.sgf",
                   {{"../a.sgf", "<unsafe>"}, {"/b.sgf", "<unsafe>"}}},
        hostilerow{"dot_slash_dropped",
                   "mkdir d && " + records + " && mv b.sgf d && bsdtar -cf a ./a.sgf ./d",
                   {{"./a.sgf", "a.sgf"}, {"./d/b.sgf", "d/b.sgf"}}},
        hostilerow{"only_regular_files",
                   records +
                       " && ln -s a.sgf l.sgf && ln -s /etc/passwd p.sgf && ln a.sgf "
                       "h.sgf && mkfifo f.sgf && mkdir dir.sgf && bsdtar -cf a a.sgf l.sgf p.sgf "
                       "h.sgf f.sgf dir.sgf b.sgf",
                   {{"a.sgf", "a.sgf"}, {"b.sgf", "b.sgf"}}},
        hostilerow{"zip_link_beside_a_record",
                   records + " && ln -s b.sgf l.sgf && bsdtar --format zip -cf a l.sgf a.sgf",
                   {{"a.sgf", "a.sgf"}}},
        hostilerow{"member_named_dot_sgf",
                   "printf '(;SZ[19])' > .sgf && bsdtar -cf a .sgf",
                   {{".sgf", ".sgf"}}},
        hostilerow{"no_records", "echo x > a.txt && bsdtar -czf a a.txt", {}},
        hostilerow{"archive_inside_is_not_opened",
                   records + " && bsdtar -cf inner.tar a.sgf && bsdtar --format zip -cf a "
                             "inner.tar b.sgf",
                   {{"b.sgf", "b.sgf"}}},
        hostilerow{"two_members_of_one_name",
                   records + " && bsdtar -cf a a.sgf && cp b.sgf a.sgf && bsdtar -rf a a.sgf",
                   {{"a.sgf", "a.sgf"}, {"a.sgf", "a.sgf"}}},
        hostilerow{"utf8_names_in_zip",
                   "printf x > \"$(printf 'caf\\303\\251.sgf')\" && LC_ALL=C.UTF-8 bsdtar "
                   "--format zip -cf a *.sgf",
                   {{"caf\xc3\xa9.sgf", "caf\xc3\xa9.sgf"}}},
        hostilerow{"utf8_names_in_sevenzip",
                   "printf x > \"$(printf 'caf\\303\\251.sgf')\" && LC_ALL=C.UTF-8 bsdtar "
                   "--format 7zip -cf a *.sgf",
                   {{"caf\xc3\xa9.sgf", "caf\xc3\xa9.sgf"}}},
        hostilerow{"byte_names_in_tar",
                   "printf x > \"$(printf 'lat\\351.sgf')\" && bsdtar --format ustar -cf a *.sgf",
                   {{"lat\xe9.sgf", "lat\xe9.sgf"}}},
        // Sparse: the archive is small, its header says 1.1 GiB.
        hostilerow{"header_states_too_large",
                   "truncate -s 1100M big.sgf && echo x > ok.sgf && bsdtar -czf a big.sgf ok.sgf",
                   {{"big.sgf", "big.sgf", EFBIG}, {"ok.sgf", "ok.sgf"}}},
        hostilerow{"header_at_and_past_the_ceiling",
                   "head -c 1048576 /dev/zero > at.sgf && head -c 1048577 /dev/zero > past.sgf && "
                   "echo x > ok.sgf && bsdtar --format zip -cf a at.sgf past.sgf ok.sgf",
                   {{"at.sgf", "at.sgf"}, {"past.sgf", "past.sgf", EFBIG}, {"ok.sgf", "ok.sgf"}},
                   true,
                   mebibyte},
        hostilerow{
            "random_bytes_named_zip", "head -c 3000 /dev/zero | tr '\\000' 'q' > a", {}, false},
        hostilerow{"zip_magic_then_garbage",
                   "(printf 'PK\\003\\004'; head -c 3000 /dev/zero | tr '\\000' 'q') > a",
                   {},
                   false},
        hostilerow{"empty_file", ": > a", {}, false},
        // The whole gzip stream is checked before any member may be used.
        hostilerow{"tar_gz_crc_flipped",
                   records + " && tar cf - a.sgf b.sgf | gzip -n > z && " + flip(-8) + " && mv z a",
                   {},
                   false},
        hostilerow{"tar_gz_length_flipped",
                   records + " && tar cf - a.sgf b.sgf | gzip -n > z && " + flip(-2) + " && mv z a",
                   {},
                   false},
        hostilerow{"encrypted_zip_member_alone",
                   records + " && 7z a -tzip -pSECRET a.zip a.sgf > /dev/null && 7z a -tzip a.zip "
                             "b.sgf > /dev/null && mv a.zip a",
                   {{"a.sgf", "a.sgf", ENOTSUP}, {"b.sgf", "b.sgf"}}},
        // A listing, not an archive: its reader may take bytes from the
        // files it names, outside the archive.
        hostilerow{"mtree_naming_a_file_on_disk",
                   records + " && printf '#mtree\\n./x.sgf type=file contents=%s/a.sgf\\n' "
                             "\"$PWD\" > a",
                   {},
                   false}),
    casename);

// A plain tar or a zip cut in half: the members before the cut are handed on
// whole, then the reason.
class CutArchive : public testing::TestWithParam<formatrow> {};

TEST_P(CutArchive, HandsOnTheMembersBeforeTheDamage) {
  const scratchfolder dir;
  std::filesystem::create_directory(dir / "c");
  std::map<std::string, std::string> expected;
  for (std::uint32_t k = 0; k < 40; ++k) {
    const std::string name = std::to_string(10 + k).append(".sgf");
    const std::string record = sizedrecord(0, k, 8 << 10);
    writefile(dir / "c" / name, record);
    expected[name] = loadedas(record);
  }
  ASSERT_TRUE(inshell(dir, GetParam().make + " && head -c $(($(stat -c %s full) / 2)) full > a"));
  const readback whole = readpath(dir / "full");
  ASSERT_EQ(whole.reason, "");
  ASSERT_EQ(whole.members.size(), expected.size());
  const readback cut = readpath(dir / "a");
  EXPECT_NE(cut.reason, "");
  EXPECT_GE(cut.members.size(), 1U);
  EXPECT_LT(cut.members.size(), expected.size());
  for (std::size_t k = 0; k < cut.members.size() && k < whole.members.size(); ++k) {
    const seen& member = cut.members[k];
    EXPECT_EQ(member.stored, whole.members[k].stored);
    // The member the cut falls in, if any, comes last, without its bytes
    // but with its charge, which its holder must release.
    if (member.error == EIO) {
      EXPECT_EQ(k + 1, cut.members.size()) << member.stored;
      EXPECT_EQ(member.text, "");
      EXPECT_NE(member.charge, 0U);
    } else {
      EXPECT_EQ(member.error, 0) << member.stored;
      EXPECT_EQ(member.text, expected[member.safe]) << member.stored;
    }
  }
  expectcharged(cut);
}

INSTANTIATE_TEST_SUITE_P(Formats, CutArchive,
                         testing::Values(formatrow{"tar", "(cd c && bsdtar -cf ../full *)"},
                                         formatrow{"zip",
                                                   "(cd c && bsdtar --format zip -cf ../full *)"}),
                         casename);

// A member whose buffer cannot be had is handed on refused, and the members
// after it are read.
TEST(ArchiveMemory, NoBufferIsAnOutcomeNotAnException) {
#ifdef SGFNUM_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than any limit here allows";
#else
  const scratchfolder dir;
  ASSERT_TRUE(inshell(dir,
                      "truncate -s 900M big.sgf && echo x > ok.sgf && bsdtar -cf a big.sgf "
                      "ok.sgf"));
  const pid_t child = fork();
  if (child == 0) {
    // Room for what the process holds and for libarchive, not for the member.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const rlim_t room = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + (256 << 20);
    const rlimit limit{room, room};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    const descriptor fd(open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<int> errors;
    const std::string reason =
        readarchive(fd.get(), archiveformat::tar, {}, [&errors](archivemember member) {
          errors.push_back(errorof(member.loaded));
          return readstep::next;
        });
    _exit(reason.empty() && errors == std::vector<int>{ENOMEM, 0} ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

struct checkonlyrow {
  const char* name;
  std::string make;  // makes the archive "a" from the folder c
};

class ArchiveCheckOnly : public testing::TestWithParam<checkonlyrow> {};

// A compressed tar's members come unverified, then settle says the stream
// passed. A visitor that asks for checkonly after the k-th member gets no
// more in that reading; once the stream passed, the members after the k-th
// come verified, each once and in order, as one reading gives them all.
TEST_P(ArchiveCheckOnly, HandsOnTheRestVerifiedOnceTheStreamPassed) {
  const scratchfolder dir;
  std::filesystem::create_directory(dir / "c");
  for (std::uint32_t k = 0; k < 12; ++k)
    writefile(dir / "c" / (std::to_string(10 + k) + ".sgf"), sizedrecord(0, k, 40 << 10));
  ASSERT_TRUE(inshell(dir, GetParam().make));
  const readback whole = readpath(dir / "a");
  ASSERT_EQ(whole.reason, "");
  ASSERT_EQ(whole.members.size(), 12U);
  for (const seen& member : whole.members) EXPECT_FALSE(member.verified) << member.stored;
  for (const std::size_t after : {std::size_t{1}, std::size_t{5}, std::size_t{12}}) {
    const descriptor fd(open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<seen> got;
    std::vector<std::size_t> settled;  // how many members had come when settle was called
    archiveoptions options;
    options.settle = [&](bool passed) {
      EXPECT_TRUE(passed);
      settled.push_back(got.size());
    };
    const std::string reason =
        readarchive(fd.get(), archiveformat::compressedtar, options, [&](archivemember member) {
          got.push_back({member.stored, member.safe.value_or("<unsafe>"), errorof(member.loaded),
                         textof(member.loaded), member.loaded.held.bytes(), member.verified});
          return got.size() == after ? readstep::checkonly : readstep::next;
        });
    EXPECT_EQ(reason, "") << after;
    EXPECT_EQ(settled, std::vector<std::size_t>{after});
    ASSERT_EQ(got.size(), whole.members.size()) << after;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].stored, whole.members[k].stored) << after;
      EXPECT_EQ(got[k].text, whole.members[k].text) << after << " " << got[k].stored;
      EXPECT_EQ(got[k].verified, k >= after) << after << " " << got[k].stored;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Compressions, ArchiveCheckOnly,
                         testing::Values(checkonlyrow{"tar_gz", "bsdtar -czf a -C c ."},
                                         checkonlyrow{"tar_bz2", "bsdtar -cjf a -C c ."},
                                         checkonlyrow{"tar_xz", "bsdtar -cJf a -C c ."},
                                         checkonlyrow{"tar_zst", "bsdtar --zstd -cf a -C c ."}),
                         casename);

// A compressed tar whose stream fails its checks late, after members were
// handed on unverified: settle says it failed, no member comes verified, and
// no second reading is made even where the visitor asked for one.
TEST(ArchiveCheckOnly, HandsNothingOnVerifiedFromADamagedStream) {
  const scratchfolder dir;
  std::filesystem::create_directory(dir / "c");
  for (std::uint32_t k = 0; k < 40; ++k)
    writefile(dir / "c" / (std::to_string(10 + k) + ".sgf"), sizedrecord(0, k, 96 << 10));
  ASSERT_TRUE(inshell(dir, "tar cf - -C c . | gzip -n > z && " + flip(-8) + " && mv z a"));
  for (const std::size_t after : {std::size_t{1}, std::size_t{100}}) {
    const descriptor fd(open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC));
    std::size_t handed = 0;
    std::vector<bool> settled;
    archiveoptions options;
    options.settle = [&](bool passed) { settled.push_back(passed); };
    const std::string reason =
        readarchive(fd.get(), archiveformat::compressedtar, options, [&](archivemember member) {
          EXPECT_FALSE(member.verified) << member.stored;
          return ++handed == after ? readstep::checkonly : readstep::next;
        });
    EXPECT_EQ(reason, "crc error") << after;
    EXPECT_GE(handed, 1U) << after;
    EXPECT_EQ(settled, std::vector<bool>{false}) << after;
  }
}

// A visitor that gives stop ends the reading: no member after it is
// handed on or loaded.
TEST(ArchiveVisitor, StopsTheReadingWhenItSaysSo) {
  const scratchfolder dir;
  ASSERT_TRUE(inshell(dir, records + " && bsdtar -czf a a.sgf b.sgf"));
  const descriptor fd(open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC));
  int loads = 0;
  archiveoptions options;
  options.startload = [&loads](std::uint64_t) {
    ++loads;
    return charge();
  };
  std::vector<std::string> seen;
  const std::string reason =
      readarchive(fd.get(), archiveformat::compressedtar, options, [&seen](archivemember member) {
        seen.push_back(member.stored);
        return readstep::stop;
      });
  EXPECT_EQ(reason, "");
  EXPECT_EQ(seen, std::vector<std::string>{"a.sgf"});
  EXPECT_EQ(loads, 1);
}

}  // namespace
