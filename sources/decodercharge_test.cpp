// The charge of opening files made by the real compressors and archivers:
// each decoder's dictionary or window as its header declares it.
#include "sources/decodercharge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "convert/descriptor.h"
#include "testing/runtool.h"
#include "testing/testtext.h"

namespace {

constexpr std::uint64_t kib = 1024, mib = kib * kib;
// The reader's own part, in every charge.
constexpr std::uint64_t reader = mib;
constexpr std::uint64_t largest = (std::uint64_t{1} << 32) + reader;

struct chargecase {
  const char* name;
  std::string make;  // a shell line that writes the file f from the record g.sgf
  std::uint64_t charge;
};

class DecoderCharge : public testing::TestWithParam<chargecase> {};

TEST_P(DecoderCharge, IsWhatTheHeaderDeclares) {
  const scratchfolder dir;
  writefile(dir / "g.sgf", "(;SZ[19];B[pd];W[dp])");
  const toolrun made = runcommand(dir, {"/bin/sh", "-c", GetParam().make});
  ASSERT_EQ(made.status, 0) << made.err;
  const descriptor fd(open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  ASSERT_EQ(lseek(fd.get(), 5, SEEK_SET), 5);
  EXPECT_EQ(readdecodercharge(fd.get()), GetParam().charge);
  // The offset is left where it was.
  EXPECT_EQ(lseek(fd.get(), 0, SEEK_CUR), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DecoderCharge,
    testing::Values(
        chargecase{"tar", "tar cf f g.sgf", reader},
        chargecase{"zip", "7z a -tzip f.zip g.sgf && mv f.zip f", reader},
        chargecase{"empty", ": > f", reader},
        chargecase{"gzip", "gzip -c g.sgf > f", reader + 64 * kib},
        chargecase{"bzip2fast", "bzip2 -1 -c g.sgf > f", reader + 500'000},
        chargecase{"bzip2best", "bzip2 -9 -c g.sgf > f", reader + 3'700'000},
        // xz keeps the dictionary asked for, rounded up to 2^n or 3 * 2^(n-1).
        chargecase{"xzhuge", "tar cf - g.sgf | xz --lzma2=preset=0,dict=1000MiB > f",
                   reader + 1024 * mib},
        chargecase{"xzthree", "xz --lzma2=dict=3MiB -c g.sgf > f", reader + 3 * mib},
        chargecase{"xzfast", "xz -0 -c g.sgf > f", reader + 256 * kib},
        // Sizes in the block header, and a filter before LZMA2.
        chargecase{"xzsizes", "xz -T2 --x86 --lzma2=dict=6MiB -c g.sgf > f", reader + 6 * mib},
        chargecase{"xznoblock", "xz -c < /dev/null > f", reader},
        chargecase{"xzcut", "xz --lzma2=dict=3MiB -c g.sgf | head -c 14 > f", largest},
        // The window of a stream of unknown size; of a known one, its size.
        chargecase{"zstdlong", "cat g.sgf | zstd -q --long=27 > f", reader + 128 * kib + 128 * mib},
        chargecase{"zstdsized", "zstd -q -c g.sgf > f", reader + 128 * kib + 21},
        chargecase{"sevenzip", "7z a -t7z -m0=lzma:d=64k f.7z g.sgf && mv f.7z f", largest}),
    casename);

// A pipe cannot be read ahead of libarchive: the largest charge is taken.
TEST(DecoderCharge, OfAPipeIsTheLargest) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const descriptor reading(ends[0]), writing(ends[1]);
  ASSERT_EQ(write(writing.get(), "\x1F\x8B", 2), 2);
  EXPECT_EQ(readdecodercharge(reading.get()), largest);
}

}  // namespace
