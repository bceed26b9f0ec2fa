// What sgfnum-tree writes about records: escaped paths, report lines,
// messages, the summary.
#include "tree/report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include "testing/testtext.h"

namespace {

struct escapecase {
  const char* name;
  std::string path;
  std::string escaped;
};

class Escape : public testing::TestWithParam<escapecase> {};

TEST_P(Escape, KeepsEveryPathOnOneLine) {
  EXPECT_EQ(escapepath(GetParam().path), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Escape,
    testing::Values(escapecase{"plain", "games/2024/a.sgf", "games/2024/a.sgf"},
                    escapecase{"blanksandquotes", "a b/'q\"!.sgf", "a b/'q\"!.sgf"},
                    escapecase{"newline", "new\nline.sgf", "new\\nline.sgf"},
                    escapecase{"tab", "a\tb", "a\\tb"}, escapecase{"backslash", "a\\nb", "a\\\\nb"},
                    escapecase{"carriagereturn", "a\rb", "a\\x0db"},
                    escapecase{"escape", "\x1b[2J", "\\x1b[2J"},
                    escapecase{"delete", "a\x7f", "a\\x7f"},
                    escapecase{"utf8kept", "\xc3\xa9t\xc3\xa9.sgf", "\xc3\xa9t\xc3\xa9.sgf"},
                    escapecase{"lonehighbyte", "\xff.sgf", "\xff.sgf"}),
    casename);

struct linecase {
  const char* name;
  fileoutcome result;
  std::string report;
  std::string message;
};

class Lines : public testing::TestWithParam<linecase> {};

TEST_P(Lines, ReportAndMessageSayTheOutcome) {
  EXPECT_EQ(reportline("d/a\tb.sgf", GetParam().result), GetParam().report);
  EXPECT_EQ(messageline("d/a\tb.sgf", "o/a\tb.csv", GetParam().result), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, Lines,
    testing::Values(
        linecase{"converted", {outcome::converted, 0}, "d/a\\tb.sgf\tconverted\t\n", ""},
        linecase{"unchanged", {outcome::unchanged, 0}, "d/a\\tb.sgf\tunchanged\t\n", ""},
        linecase{"boardsize",
                 {outcome::boardsize, 0},
                 "d/a\\tb.sgf\tboardsize\t\n",
                 "d/a\\tb.sgf: boardsize not supported\n"},
        linecase{"firstmove",
                 {outcome::firstmove, 0},
                 "d/a\\tb.sgf\tfirstmove\t\n",
                 "d/a\\tb.sgf: could not determine who makes the first move\n"},
        linecase{"movelist",
                 {outcome::movelist, 0},
                 "d/a\\tb.sgf\tmovelist\t\n",
                 "d/a\\tb.sgf: error while parsing the file\n"},
        linecase{"unopened",
                 {outcome::unopened, EACCES},
                 "d/a\\tb.sgf\tunreadable\tPermission denied\n",
                 "d/a\\tb.sgf: Permission denied\n"},
        linecase{"unreadable",
                 {outcome::unreadable, EIO},
                 "d/a\\tb.sgf\tunreadable\tInput/output error\n",
                 "d/a\\tb.sgf: Input/output error\n"},
        linecase{"unwritten",
                 {outcome::unwritten, EEXIST},
                 "d/a\\tb.sgf\tunwritten\tFile exists\n",
                 "d/a\\tb.sgf: could not write o/a\\tb.csv: File exists\n"}),
    casename);

TEST(Commas, GroupThreeDigits) {
  EXPECT_EQ(withcommas(0), "0");
  EXPECT_EQ(withcommas(999), "999");
  EXPECT_EQ(withcommas(1000), "1,000");
  EXPECT_EQ(withcommas(812345), "812,345");
  EXPECT_EQ(withcommas(1000000), "1,000,000");
  EXPECT_EQ(withcommas(18446744073709551615u), "18,446,744,073,709,551,615");
}

TEST(Summary, CountsEveryOutcome) {
  tally c;
  c.records[countslot(outcome::converted)] = 800345;
  c.records[countslot(outcome::unchanged)] = 12000;
  c.records[countslot(outcome::boardsize)] = 56000;
  c.records[countslot(outcome::firstmove)] = 110000;
  c.records[countslot(outcome::movelist)] = 9655;
  c.records[countslot(outcome::unreadable)] = 7000;
  c.records[countslot(outcome::unwritten)] = 5000;
  EXPECT_EQ(summaryline(c, 41.24, 0),
            "1,000,000 records: 812,345 converted (12,000 unchanged), 175,655 refused (56,000 "
            "board size, 110,000 first move, 9,655 move list), 7,000 unreadable, 5,000 not "
            "written; 41.2 s\n");
}

TEST(Summary, SaysWhatFailedAndWhatStoppedIt) {
  tally c;
  c.records[countslot(outcome::converted)] = 1;
  c.records[countslot(outcome::unreadable)] = 2;
  c.records[countslot(outcome::unwritten)] = 3;
  c.unsearched = 1;
  EXPECT_EQ(
      summaryline(c, 0.04, SIGINT),
      "6 records: 1 converted (0 unchanged), 0 refused (0 board size, 0 first move, 0 move "
      "list), 2 unreadable, 3 not written, 1 folder not searched; 0.0 s; stopped by SIGINT\n");
  c = {};
  c.unsearched = 2;
  EXPECT_EQ(summaryline(c, 1.25, SIGTERM).substr(0, 10), "0 records:");
  EXPECT_NE(
      summaryline(c, 1.25, SIGTERM).find("2 folders not searched; 1.2 s; stopped by SIGTERM\n"),
      std::string::npos);
  c = {};
  c.records[countslot(outcome::converted)] = 1;
  EXPECT_EQ(summaryline(c, 0, 0).substr(0, 9), "1 record:");
  // Records of several game trees, counted without --pack.
  c.several = 3;
  EXPECT_TRUE(summaryline(c, 0, SIGINT)
                  .ends_with(", 0 not written; 3 records held several games (--pack converts "
                             "them all); 0.0 s; stopped by SIGINT\n"))
      << summaryline(c, 0, SIGINT);
  c.several = 1;
  EXPECT_NE(summaryline(c, 0, 0).find("; 1 record held several games"), std::string::npos);
  // With --pack the counts are of games.
  c = {};
  c.games = true;
  c.examined = 2;
  c.records[countslot(outcome::converted)] = 4;
  c.records[countslot(outcome::movelist)] = 1;
  EXPECT_EQ(summaryline(c, 0, 0),
            "5 games from 2 records: 4 converted (0 unchanged), 1 refused (0 board size, 0 "
            "first move, 1 move list), 0 unreadable, 0 not written; 0.0 s\n");
}

TEST(Progress, SaysDoneFoundRateAndTime) {
  EXPECT_EQ(progressline(12345, 45678, 2.0), "12,345 done, 45,678 found, 6,172 a second, 2.0 s");
  EXPECT_EQ(progressline(0, 0, 0), "0 done, 0 found, 0 a second, 0.0 s");
}

}  // namespace
