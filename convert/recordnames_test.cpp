/*
 * Tables of file names check how names are sorted into records, outputs, archives and compressed
 * records. Two suites expect a yes or no from the ending, and two expect the name left once a
 * suffix is taken off, with an empty string as refusal. The last two complement each other:
 * g.sgf.gz is refused as an archive and g.tar.gz as a compressed record.
 */
#include "convert/recordnames.h"

#include <gtest/gtest.h>

#include "testing/testtext.h"

#include <string>
#include <utility>

namespace {

class IsSgf : public testing::TestWithParam<std::pair<std::string, bool>> {};

// These rows carry no case name, so the message adds the file name to tell which one failed.
TEST_P(IsSgf, AcceptsTheRecordExtensionInAnyCase) {
  EXPECT_EQ(issgf(GetParam().first), GetParam().second) << GetParam().first;
}

// Only the final extension counts, so a.sgf.bak fails, while .sgf passes with nothing before its
// dot. The byte c7 is G (47) with its high bit set, which folding case by masking bits would
// wrongly accept. Its literal is split because f is a hex digit and would join the escape.
INSTANTIATE_TEST_SUITE_P(Names, IsSgf,
                         testing::Values(std::pair{"a.sgf", true}, std::pair{"GAME.SGF", true},
                                         std::pair{"a.SgF", true}, std::pair{".sgf", true},
                                         std::pair{"x.y.sgf", true}, std::pair{"a.sgf.bak", false},
                                         std::pair{"a.sgfx", false}, std::pair{"x.sg", false},
                                         std::pair{"sgf", false}, std::pair{"", false},
                                         std::pair{"a.", false}, std::pair{"a.sgf.", false},
                                         std::pair{"d.txt", false}, std::pair{"a.csv", false},
                                         std::pair{"a.s\xc7"
                                                   "f",
                                                   false}));

class IsCsv : public testing::TestWithParam<std::pair<std::string, bool>> {};

TEST_P(IsCsv, AcceptsTheOutputExtensionInAnyCase) {
  EXPECT_EQ(iscsvname(GetParam().first), GetParam().second) << GetParam().first;
}

// The byte d3 is S (53) with its high bit set, the same trap for case folding.
INSTANTIATE_TEST_SUITE_P(Names, IsCsv,
                         testing::Values(std::pair{"a.csv", true}, std::pair{"A.CsV", true},
                                         std::pair{".csv", true}, std::pair{"a.csv.sgf", false},
                                         std::pair{"acsv", false}, std::pair{"csv", false},
                                         std::pair{"a.c\xd3v", false}, std::pair{"", false}));

// One row shape serves both suites below; gives is compared exactly, so the case of the kept part
// matters.
struct namerow {
  const char* name;
  std::string given;
  std::string gives;  // "" for none
};

class ArchiveFolder : public testing::TestWithParam<namerow> {};

TEST_P(ArchiveFolder, IsTheNameWithoutItsArchiveSuffix) {
  EXPECT_EQ(getarchivefolder(GetParam().given), GetParam().gives);
}

// The whole suffix goes: kgs.tar.gz gives kgs, not kgs.tar, yet other dots stay. What remains must
// be usable as a folder name, so ..tar and ...7z are refused, as they would leave . and .., and
// games/.zip is refused for leaving an empty last part.
INSTANTIATE_TEST_SUITE_P(
    Names, ArchiveFolder,
    testing::Values(namerow{"tar", "kgs.tar", "kgs"}, namerow{"tar_gz", "kgs.tar.gz", "kgs"},
                    namerow{"tgz", "kgs.tgz", "kgs"}, namerow{"tar_bz2", "kgs.tar.bz2", "kgs"},
                    namerow{"tbz2", "kgs.tbz2", "kgs"}, namerow{"tbz", "kgs.tbz", "kgs"},
                    namerow{"tar_xz", "kgs.tar.xz", "kgs"}, namerow{"txz", "kgs.txz", "kgs"},
                    namerow{"tar_zst", "kgs.tar.zst", "kgs"}, namerow{"tzst", "kgs.tzst", "kgs"},
                    namerow{"zip", "kgs.zip", "kgs"}, namerow{"sevenzip", "fox.7z", "fox"},
                    namerow{"any_case", "KGS-2019.Tar.GZ", "KGS-2019"},
                    namerow{"dots_inside", "kgs.2019.04.tar.bz2", "kgs.2019.04"},
                    namerow{"with_folders", "games/kgs.zip", "games/kgs"},
                    namerow{"record_named_archive", "a.sgf.tar", "a.sgf"},
                    namerow{"compression_alone", "kgs.gz", ""},
                    namerow{"compressed_record", "g.sgf.gz", ""},
                    namerow{"suffix_without_dot", "kgstar", ""},
                    namerow{"suffix_alone", ".tar.gz", ""},
                    namerow{"suffix_alone_in_folder", "games/.zip", ""},
                    namerow{"would_be_dot", "..tar", ""}, namerow{"would_be_dotdot", "...7z", ""},
                    namerow{"would_be_dotdot_in_folder", "a/...tgz", ""},
                    namerow{"dotdot_before_folder", "...x.tar", "...x"},
                    namerow{"record", "a.sgf", ""}, namerow{"empty", "", ""}),
    casename);

class CompressedRecord : public testing::TestWithParam<namerow> {};

TEST_P(CompressedRecord, IsTheRecordNameWithoutItsCompressionSuffix) {
  EXPECT_EQ(getcompressedrecord(GetParam().given), GetParam().gives);
}

// Two conditions must hold: a known compression suffix, and a record extension under it. So
// g.txt.gz and plain g.sgf both give nothing. Unlike an archive's bare suffix, .sgf.gz is
// accepted, matching issgf, which takes .sgf.
INSTANTIATE_TEST_SUITE_P(
    Names, CompressedRecord,
    testing::Values(namerow{"gzip", "g.sgf.gz", "g.sgf"}, namerow{"bzip2", "g.sgf.bz2", "g.sgf"},
                    namerow{"xz", "g.sgf.xz", "g.sgf"}, namerow{"zstd", "g.sgf.zst", "g.sgf"},
                    namerow{"any_case", "G.SgF.Gz", "G.SgF"},
                    namerow{"with_folders", "a/b/g.sgf.xz", "a/b/g.sgf"},
                    namerow{"record_name_alone", ".sgf.gz", ".sgf"},
                    namerow{"several_games", "g.sgfs.xz", "g.sgfs"},
                    namerow{"several_games_any_case", "a/G.SGFS.Zst", "a/G.SGFS"},
                    namerow{"several_games_other_compression", "g.sgfs.lz", ""},
                    namerow{"not_a_record_inside", "g.txt.gz", ""},
                    namerow{"archive", "g.tar.gz", ""}, namerow{"plain_record", "g.sgf", ""},
                    namerow{"other_compression", "g.sgf.lz", ""},
                    namerow{"suffix_without_dot", "gsgf.gz", ""}, namerow{"empty", "", ""}),
    casename);

}  // namespace
