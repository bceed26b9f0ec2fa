#include "convert/convertrecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "reduce/elimcomm.h"
#include "reduce/elimextra.h"
#include "reduce/elimvar.h"
#include "testing/loadmemory.h"
#include "testing/testtext.h"

namespace {

// Takes a record's bytes as they stand in the file; gives what the converter
// makes of them, loading them the way a file is loaded (upper-cased).
outcome convert(const std::string& record, std::string& output) {
  const loadedbytes loaded = loadmemory(bytesof(record));
  return convertrecord({loaded.text.get(), loaded.length}, output);
}

const char* const worked =
    "(;GM[1]FF[4]SZ[9]PB[Black One]PW[White Two]AB[cc][gg]C[a comment (with parens)]\n"
    ";W[ee]C[nice];B[ec](;W[dc];B[]) (;W[cd]))";

TEST(ConvertRecord, WorkedRecordGivesTheWholeFile) {
  std::string out;
  ASSERT_EQ(convert(worked, out), outcome::converted);
  EXPECT_EQ(out,
            "4\r\n1\r\n5\r\n6767\r\n7171\r\n6\r\n7\r\n1\r\n"
            "6969\r\n6967\r\n6867\r\n0");
}

// Each text of the chain for the worked record, as the stages hand them on.
TEST(ConvertRecord, WorkedRecordPassesThroughEachText) {
  const loadedbytes loaded = loadmemory(bytesof(worked));
  const std::vector<unsigned char> text(loaded.text.get(), loaded.text.get() + loaded.length);
  std::vector<unsigned char> free(text);
  free.resize(elimcomm(free));
  EXPECT_EQ(shown(free, free.size()),
            "(;GM[1]FF[4]SZ[9]PB[BLACKONE]PW[WHITETWO]AB[CC][GG];W[EE];B[EC]"
            "(;W[DC];B[])(;W[CD]))<END>");
  std::vector<unsigned char> nodes(free);
  nodes.resize(elimextra(nodes));
  EXPECT_EQ(shown(nodes, nodes.size()), "(;W[EE];B[EC](;W[DC];B[])(;W[CD]))<END>");
  std::vector<unsigned char> mainline(nodes);
  mainline.resize(elimvar(mainline));
  EXPECT_EQ(shown(mainline, mainline.size()), ";W[EE];B[EC];W[DC];B[]<END>");
}

TEST(ConvertRecord, NineteenLinesWithAPassIs31Bytes) {
  std::string out;
  ASSERT_EQ(convert("(;SZ[19];B[pd];W[dp];B[])", out), outcome::converted);
  EXPECT_EQ(out, "4\r\n3\r\n5\r\n6\r\n7\r\n0\r\n8068\r\n6880\r\n0");
  EXPECT_EQ(out.size(), 31u);
}

struct Refusal {
  const char* name;
  std::string record;
  outcome why;
};

class ConvertRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(ConvertRefusal, RefusesWithTheReasonAndNoOutput) {
  std::string out = "stale";
  EXPECT_EQ(convert(GetParam().record, out), GetParam().why);
  EXPECT_EQ(out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertRefusal,
    testing::Values(Refusal{"NoSize", "(;B[PD])", outcome::boardsize},
                    Refusal{"UnsupportedSize", "(;SZ[21];B[PD])", outcome::boardsize},
                    Refusal{"SizeBeforeFirstMove", "(;SZ[7])", outcome::boardsize},
                    Refusal{"NoFirstMove", "(;SZ[19]AB[DD])", outcome::firstmove},
                    Refusal{"NotAlternating", "(;SZ[19];B[PD];B[DD])", outcome::movelist},
                    Refusal{"BlankHidesTheFirstBlackMove", "(;SZ[19]; B[DD];W[PP])",
                            outcome::movelist},
                    Refusal{"TruncatedLastMove", "(;SZ[19];B[PD];W[DD", outcome::movelist},
                    Refusal{"EmptyFile", "", outcome::boardsize}),
    casename);

// A default size reads a record with no SZ[ as that size, and changes nothing
// for one with any SZ[, even an unsupported one.
TEST(ConvertRecord, ADefaultSizeServesOnlyRecordsWithoutOne) {
  for (const auto& [code, lines] : {std::pair{1, "9"}, {2, "13"}, {3, "19"}}) {
    std::string given, defaulted;
    ASSERT_EQ(convert("(;SZ[" + std::string(lines) + "]AB[dd];B[pd];W[])", given),
              outcome::converted);
    const loadedbytes loaded = loadmemory(bytesof("(;AB[dd];B[pd];W[])"));
    ASSERT_EQ(convertrecord({loaded.text.get(), loaded.length}, defaulted, code),
              outcome::converted);
    EXPECT_EQ(defaulted, given) << lines;
  }
  std::string out;
  const loadedbytes unsupported = loadmemory(bytesof("(;SZ[7];B[pd])"));
  EXPECT_EQ(convertrecord({unsupported.text.get(), unsupported.length}, out, 3),
            outcome::boardsize);
  const loadedbytes lower = loadmemory(bytesof("(;sz[];B[pd])"));
  EXPECT_EQ(convertrecord({lower.text.get(), lower.length}, out, 3), outcome::boardsize);
}

TEST(ConvertRecord, LowerCaseAndCrLfConvertLikeThePlainForm) {
  std::string plain;
  std::string other;
  ASSERT_EQ(convert("(;SZ[19]AB[DD]\n;B[PD]\n;W[DP])", plain), outcome::converted);
  ASSERT_EQ(convert("(;sz[19]ab[dd]\r\n;b[pd]\r\n;w[dp])", other), outcome::converted);
  EXPECT_EQ(plain, other);
}

TEST(ConvertRecord, MoveOnlyInACommentGivesAnEmptyMoveSection) {
  std::string out;
  ASSERT_EQ(convert("(;SZ[13]C[;W[AA]])", out), outcome::converted);
  EXPECT_EQ(out, "4\r\n2\r\n5\r\n6\r\n7\r\n1\r\n");
}

// The size of a converted file follows from its counts of stones, moves and
// passes alone; checked on a seeded random record.
TEST(ConvertRecord, FileSizeFollowsFromTheCounts) {
  std::mt19937 random(7);
  const auto point = [&] {
    std::string p = "[";
    p += static_cast<char>('a' + random() % 19);
    p += static_cast<char>('a' + random() % 19);
    return p + "]";
  };
  const std::size_t black = 1 + random() % 9;
  const std::size_t white = random() % 5;
  std::string record = "(;GM[1]SZ[19]C[setup follows]AB";
  for (std::size_t k = 0; k < black; ++k) record += point();
  record += "AW";
  for (std::size_t k = 0; k < white; ++k) record += point();
  std::size_t points = 0;
  std::size_t passes = 0;
  bool lastpass = false;
  for (int k = 0; k < 300; ++k) {
    lastpass = random() % 10 == 0;
    record += k % 2 == 0 ? "\n;B" : "\n;W";
    record += lastpass ? "[]" : point();
    (lastpass ? passes : points) += 1;
    if (random() % 7 == 0) record += "C[a comment]";
  }
  record += ")";
  std::string out;
  ASSERT_EQ(convert(record, out), outcome::converted);
  // Every move line but the last takes 6 (point) or 3 (pass) bytes, the last
  // 4 or 1, having no line end.
  const std::size_t lastpoint = lastpass ? 0 : 1;
  const std::size_t lastpassline = lastpass ? 1 : 0;
  const std::size_t expected = 3 + 3 + 3 + 6 * black + 3 + 6 * white + 3 + 3 +
                               6 * (points - lastpoint) + 3 * (passes - lastpassline) +
                               (lastpass ? 1 : 4);
  EXPECT_EQ(out.size(), expected);
}

// The bound that memory budgets charge for a record's output holds for the
// records that expand the most: every coordinate a three-digit byte, setup
// stones filling the record, or moves filling it, and passes.
TEST(ConvertRecord, OutputStaysWithinItsBound) {
  std::string stones = "(;SZ[19]AB";
  for (int k = 0; k < 2000; ++k) stones += "[\xC8\xC9]";
  stones += ";B[\xC8\xC8])";
  std::string moves = "(;SZ[19]";
  for (int k = 0; k < 2000; ++k) moves += k % 2 == 0 ? ";B[\xC8\xC9]" : ";W[\xFE\xC8]";
  moves += ")";
  std::string passes = "(;SZ[19]";
  for (int k = 0; k < 2000; ++k) passes += k % 2 == 0 ? ";B[]" : ";W[]";
  for (const std::string& record : {stones, moves, passes, std::string("(;SZ[9];B[])")}) {
    std::string out;
    ASSERT_EQ(convert(record, out), outcome::converted);
    EXPECT_LE(out.size(), outputbound(record.size()));
    EXPECT_LE(out.capacity(), outputbound(record.size()));
  }
}

}  // namespace
