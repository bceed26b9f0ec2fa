// convertgame against convertrecord: the same chain must give the same
// points and codes that the output file holds, on every record the tests
// know, the saved fuzzing inputs and seeded random texts with odd bytes.
#include "convert/convertgame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "convert/outputlayout.h"
#include "facts/pointline.h"
#include "testing/generate.h"
#include "testing/loadmemory.h"
#include "testing/records.h"
#include "testing/runtool.h"
#include "testing/testtext.h"

namespace fs = std::filesystem;

namespace {

// Takes a record's bytes; gives convertgame's codes and points for them,
// loaded as a file is.
gamecodes convert(const std::string& record, std::vector<unsigned char>& points) {
  const loadedbytes loaded = loadmemory(bytesof(record));
  return convertgame({loaded.text.get(), loaded.length}, points);
}

// Takes a game's codes and points; gives the output file they stand for, in
// the layout's own lines, or "" for a refused game.
std::string asoutputfile(const gamecodes& codes, const std::vector<unsigned char>& points) {
  if (codes.outcome != 0) return "";
  std::string out(sizetag);
  out += static_cast<char>('0' + codes.size);
  out += lineend;
  std::size_t k = 0;
  const auto lines = [&](std::size_t count) {
    for (; count > 0; --count, k += 2) {
      if (points[k] == 0xFF && points[k + 1] == 0xFF)
        out += "0\r\n";
      else
        appendpointline(out, points[k], points[k + 1]);
    }
  };
  out += blacktag;
  lines(codes.black);
  out += whitetag;
  lines(codes.white);
  out += firsttag;
  out += static_cast<char>('0' + codes.first);
  out += lineend;
  lines(codes.moves);
  if (codes.moves > 0) out.resize(out.size() - 2);
  return out;
}

// Takes a record; checks that convertgame says what convertrecord writes.
// Gives true when the record converted.
bool expectagreement(const std::string& record) {
  std::vector<unsigned char> points;
  const gamecodes codes = convert(record, points);
  EXPECT_EQ(points.size(), 2 * (codes.black + codes.white + codes.moves));
  EXPECT_EQ(asoutputfile(codes, points), expectedcsv(record)) << record;
  return codes.outcome == 0;
}

TEST(ConvertGame, AgreesWithTheOutputFileOfKnownRecords) {
  expectagreement(good);
  expectagreement(other);
  const fs::path source = SGFNUM_SOURCE_DIR;
  std::size_t seen = 0;
  for (const char* dir : {"examples", "fuzz/corpus/convert", "fuzz/regressions"}) {
    for (const auto& entry : fs::directory_iterator(source / dir)) {
      if (!entry.is_regular_file()) continue;
      expectagreement(readfile(entry.path()));
      ++seen;
    }
  }
  EXPECT_GT(seen, 10u);
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    expectagreement(typicalgame(seed, 250));
    expectagreement(commentheavy(seed, 40));
    expectagreement(variationtree(seed, 20));
    expectagreement(nestedrecord(seed, 50));
  }
}

// Random texts of the pieces that matter, odd bytes among them (codes of
// one and three digits, whose point lines run together in the file).
TEST(ConvertGame, AgreesWithTheOutputFileOnRandomTexts) {
  const std::vector<std::string> pieces = {
      "(",         ")",         ";",   ";B[",       ";W[",    "]",     "[",   "[]",    "PD]",
      "DD]",       "AB[",       "AW[", "CC]",       "SZ[19]", "SZ[9]", "C[",  "\\",    " ",
      "\x01\x02]", "\xC3\xA9]", "{~]", "\x7F\x09]", "Z\xFE]", "tt]",   "[P]", "[PDX]", "\n"};
  std::mt19937 random(20260101);
  int converted = 0;
  for (int round = 0; round < 3000; ++round)
    converted += expectagreement("(;SZ[19]" + randomtext(random, pieces, 30)) ? 1 : 0;
  // Enough of them get through the chain for the points to be compared.
  EXPECT_GT(converted, 300) << converted;
}

struct Refusal {
  const char* name;
  std::string record;
  int size;
  int first;
  int outcome;
};

class ConvertGameRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(ConvertGameRefusal, GivesTheCodesAndNoPoints) {
  std::vector<unsigned char> points = {1, 2};
  const gamecodes codes = convert(GetParam().record, points);
  EXPECT_EQ(codes.size, GetParam().size);
  EXPECT_EQ(codes.first, GetParam().first);
  EXPECT_EQ(codes.outcome, GetParam().outcome);
  EXPECT_EQ(points, (std::vector<unsigned char>{1, 2}));
  EXPECT_EQ(codes.black + codes.white + codes.moves, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConvertGameRefusal,
                         testing::Values(Refusal{"NoSizeFirstStillRead", "(;W[PD])", 0, 1, 1},
                                         Refusal{"NoSizeNoMove", "(;SZ[7])", 0, -1, 1},
                                         Refusal{"NoFirstMove", "(;SZ[13]AB[DD])", 2, -1, 2},
                                         Refusal{"MoveListWithSetupStones",
                                                 "(;SZ[9]AB[CC];B[DD];B[EE])", 1, 0, 3},
                                         Refusal{"ThreeLetterMove", "(;SZ[19];W[PDX])", 3, 1, 3}),
                         casename);

TEST(ConvertGame, AppendsAfterWhatIsThere) {
  std::vector<unsigned char> points = {7};
  const gamecodes codes = convert("(;SZ[19]AB[dd]AW[pp];B[pd];W[])", points);
  EXPECT_EQ(codes.outcome, 0);
  EXPECT_EQ(codes.black, 1u);
  EXPECT_EQ(codes.white, 1u);
  EXPECT_EQ(codes.moves, 2u);
  EXPECT_EQ(points, (std::vector<unsigned char>{7, 'D', 'D', 'P', 'P', 'P', 'D', 0xFF, 0xFF}));
}

}  // namespace
