// What sgfnum-tree writes about records: escaped paths, report lines,
// messages, the summary.
#include "tree/report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <random>
#include <set>

#include "testing/testtext.h"

namespace {

// One path and the exact text escapepath must give for it; a case whose two strings are equal says
// that the path is left as it is.
struct escapecase {
  const char* name;
  std::string path;
  std::string escaped;
};

class Escape : public testing::TestWithParam<escapecase> {};

TEST_P(Escape, KeepsEveryPathOnOneLine) {
  EXPECT_EQ(escapepath(GetParam().path), GetParam().escaped);
}

// Many cases come in pairs at a boundary: c2 9f is escaped and c2 a0 kept, f4 8f bf bf is the last
// code point and f4 90 80 80 lies beyond it. The lonecontinuation literal is split in two because
// b is a hex digit, and \x80b would be read as a single escape.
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
                    escapecase{"threebyteskept", "\xe2\x82\xac", "\xe2\x82\xac"},
                    escapecase{"fourbyteskept", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
                    escapecase{"lastcodepointkept", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
                    escapecase{"lonehighbyte", "\xff.sgf", "\\xff.sgf"},
                    escapecase{"lonecontinuation",
                               "a\x80"
                               "b",
                               "a\\x80b"},
                    escapecase{"c1csi", "a\xc2\x9b[2J", "a\\xc2\\x9b[2J"},
                    escapecase{"c1first", "\xc2\x80", "\\xc2\\x80"},
                    escapecase{"c1last", "\xc2\x9f", "\\xc2\\x9f"},
                    escapecase{"nobreakspacekept", "\xc2\xa0", "\xc2\xa0"},
                    escapecase{"overlong", "\xc0\xaf", "\\xc0\\xaf"},
                    escapecase{"overlongthree", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
                    escapecase{"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
                    escapecase{"beyondunicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
                    escapecase{"cutshort", "\xe2\x82", "\\xe2\\x82"},
                    escapecase{"cutbeforeascii", "\xe2\x82x\xc3", "\\xe2\\x82x\\xc3"},
                    escapecase{"backslashx", "\\x41", "\\\\x41"}),
    casename);

// Any bytes come back whole from their escaped form, which holds no control
// byte and no byte of 0x80 or more outside a well-formed sequence of at most
// four bytes.
TEST(Escape, EveryNameComesBackByteForByte) {
  // The fixed seed gives the same names in every run, so a failure can be repeated.
  std::mt19937 random(21);
  for (int round = 0; round < 2000; ++round) {
    std::string name;
    // Lengths run from 0 to 11, so the empty name is tried as well.
    for (auto length = random() % 12; length > 0; --length) {
      // Picks among four kinds of byte: any at all, a continuation byte (0x80 to 0xbf), one from
      // 0xc0 up, where the lead bytes lie, or one from 0x20 to 0x7f. Evenly random bytes would
      // seldom form a whole sequence or one broken near its end; this mix makes both common.
      const auto pick = random() % 4;
      name += pick == 0   ? static_cast<char>(random() % 256)
              : pick == 1 ? static_cast<char>(0x80 + random() % 64)
              : pick == 2 ? static_cast<char>(0xc0 + random() % 64)
                          : static_cast<char>(0x20 + random() % 96);
    }
    const std::string escaped = escapepath(name);
    // The round trip shows that no two names share an escaped form, since each form leads back to
    // its own name.
    EXPECT_EQ(unescapepath(escaped), name) << escaped;
    for (const char c : escaped) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << escaped;
    }
    // U+009B is the one-character form of ESC [, which terminals may obey. The loop above cannot
    // notice it, as both its bytes are over 0x7f.
    EXPECT_EQ(escaped.find("\xc2\x9b"), std::string::npos);
  }
}

TEST(Message, NamesTheProgramAndEscapesTheText) {
  // The line feed inside the text is escaped, while the one that closes the message is not: it is
  // added after the escaping.
  EXPECT_EQ(makemessage("a\tb\xff: could not write c\nd: File exists"),
            "sgfnum-tree: a\\tb\\xff: could not write c\\nd: File exists\n");
  EXPECT_EQ(makemessage("started 3 of 4 worker threads"),
            "sgfnum-tree: started 3 of 4 worker threads\n");
}

// What one outcome must look like in both places. An empty message means that the record is not
// worth a line on the terminal, though it still has its row in the report.
struct linecase {
  const char* name;
  fileoutcome result;
  std::string report;
  std::string message;
};

class Lines : public testing::TestWithParam<linecase> {};

TEST_P(Lines, ReportAndMessageSayTheOutcome) {
  // Both paths hold a tab, so a path left unescaped would show up as an extra column in the row.
  EXPECT_EQ(reportline("d/a\tb.sgf", "o/a\tb.csv", GetParam().result), GetParam().report);
  EXPECT_EQ(messageline("d/a\tb.sgf", "o/a\tb.csv", GetParam().result), GetParam().message);
}

// The second value of each result is its errno, 0 where none applies. The unopened case expects
// the word unreadable, since the two outcomes share it in the report. The error texts are compared
// word for word, so they depend on the wording of the C library and on the locale.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Lines,
    testing::Values(
        linecase{
            "converted", {outcome::converted, 0}, "d/a\\tb.sgf\tconverted\t\to/a\\tb.csv\n", ""},
        linecase{
            "unchanged", {outcome::unchanged, 0}, "d/a\\tb.sgf\tunchanged\t\to/a\\tb.csv\n", ""},
        linecase{"boardsize",
                 {outcome::boardsize, 0},
                 "d/a\\tb.sgf\tboardsize\t\t\n",
                 "sgfnum-tree: d/a\\tb.sgf: boardsize not supported\n"},
        linecase{"firstmove",
                 {outcome::firstmove, 0},
                 "d/a\\tb.sgf\tfirstmove\t\t\n",
                 "sgfnum-tree: d/a\\tb.sgf: could not determine who makes the first move\n"},
        linecase{"movelist",
                 {outcome::movelist, 0},
                 "d/a\\tb.sgf\tmovelist\t\t\n",
                 "sgfnum-tree: d/a\\tb.sgf: error while parsing the file\n"},
        linecase{"unopened",
                 {outcome::unopened, EACCES},
                 "d/a\\tb.sgf\tunreadable\tPermission denied\t\n",
                 "sgfnum-tree: d/a\\tb.sgf: Permission denied\n"},
        linecase{"unreadable",
                 {outcome::unreadable, EIO},
                 "d/a\\tb.sgf\tunreadable\tInput/output error\t\n",
                 "sgfnum-tree: d/a\\tb.sgf: Input/output error\n"},
        linecase{"unwritten",
                 {outcome::unwritten, EEXIST},
                 "d/a\\tb.sgf\tunwritten\tFile exists\t\n",
                 "sgfnum-tree: d/a\\tb.sgf: could not write o/a\\tb.csv: File exists\n"}),
    casename);

TEST(Commas, GroupThreeDigits) {
  EXPECT_EQ(withcommas(0), "0");
  EXPECT_EQ(withcommas(999), "999");
  // The shortest number with a comma; 999 above is the longest without.
  EXPECT_EQ(withcommas(1000), "1,000");
  EXPECT_EQ(withcommas(812345), "812,345");
  EXPECT_EQ(withcommas(1000000), "1,000,000");
  // The largest 64-bit count: 20 digits, so the first group has only two.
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
  // The heading converted takes in the unchanged ones, 800345 + 12000 = 812345, and refused sums
  // its three outcomes, 56000 + 110000 + 9655 = 175655. With 7000 unreadable and 5000 unwritten
  // that makes the million at the front.
  EXPECT_EQ(summaryline(c, 41.24, 0),
            "1000000 records: 812345 converted (12000 unchanged), 175655 refused (56000 "
            "boardsize, 110000 firstmove, 9655 movelist), 7000 unreadable, 5000 unwritten; "
            "41.2 s\n");
}

TEST(Summary, SaysWhatFailedAndWhatStoppedIt) {
  tally c;
  c.records[countslot(outcome::converted)] = 1;
  c.records[countslot(outcome::unreadable)] = 2;
  c.records[countslot(outcome::unwritten)] = 3;
  c.unsearched = 1;
  // The total is 1 + 2 + 3 = 6: the folder not searched is named but is no record. Outcomes with a
  // count of zero are still listed.
  EXPECT_EQ(
      summaryline(c, 0.04, SIGINT),
      "6 records: 1 converted (0 unchanged), 0 refused (0 boardsize, 0 firstmove, 0 "
      "movelist), 2 unreadable, 3 unwritten, 1 folder not searched; 0.0 s; stopped by SIGINT\n");
  c = {};
  c.unsearched = 2;
  // Folders alone leave the total at 0, which takes the plural.
  EXPECT_EQ(summaryline(c, 1.25, SIGTERM).substr(0, 10), "0 records:");
  // 1.25 is exact in binary, so it is a true tie and goes to the even digit, 1.2 and not 1.3.
  EXPECT_NE(
      summaryline(c, 1.25, SIGTERM).find("2 folders not searched; 1.2 s; stopped by SIGTERM\n"),
      std::string::npos);
  EXPECT_TRUE(summaryline(c, 1.25, SIGHUP).ends_with("; 1.2 s; stopped by SIGHUP\n"));
  c = {};
  c.records[countslot(outcome::converted)] = 1;
  EXPECT_EQ(summaryline(c, 0, 0).substr(0, 9), "1 record:");
  // Records of several game trees, counted without --pack.
  c.several = 3;
  // The note on several games follows a semicolon, after the list of outcomes and before the time,
  // and the signal comes last.
  EXPECT_TRUE(summaryline(c, 0, SIGINT)
                  .ends_with(", 0 unwritten; 3 records held several games (--pack converts "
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
  // The 5 games are 4 + 1 from the outcomes; the 2 records come from examined, which nothing else
  // in the line adds to.
  EXPECT_EQ(summaryline(c, 0, 0),
            "5 games from 2 records: 4 converted (0 unchanged), 1 refused (0 boardsize, 0 "
            "firstmove, 1 movelist), 0 unreadable, 0 unwritten, 0 with an illegal move, 0 "
            "duplicates; 0.0 s\n");
  // What the replay found, after the searching and reading.
  c.illegal = 1;
  c.duplicates = 1;
  c.unsearched = 2;
  // The tally still holds the counts set above, so this checks the order of the additions and the
  // singular of duplicate.
  EXPECT_TRUE(summaryline(c, 0, 0).ends_with(
      ", 2 folders not searched, 1 with an illegal move, 1 duplicate; 0.0 s\n"))
      << summaryline(c, 0, 0);
  c.unsearched = 0;
  // The games cut at a 0xFF, once there are some.
  c.cut = 2;
  EXPECT_TRUE(summaryline(c, 0, 0).ends_with(
      ", 1 with an illegal move, 1 duplicate, 2 cut at 0xFF; 0.0 s\n"))
      << summaryline(c, 0, 0);
  c.cut = 0;
  // Tenths rounded, a dot whatever the locale.
  EXPECT_NE(summaryline(c, 0.06, 0).find("; 0.1 s\n"), std::string::npos);
  EXPECT_NE(summaryline(c, 12345.67, 0).find("; 12345.7 s\n"), std::string::npos);
}

// The words of the summary are the report's: every outcome's heading and
// count word is a word the report writes.
TEST(Summary, UsesTheReportsWords) {
  // Gathers every word first, because a heading may be the word of an outcome that comes later in
  // the table.
  std::set<std::string_view> words;
  for (std::size_t k = 0; k < outcomecount; ++k)
    words.insert(describe(static_cast<outcome>(k)).word);
  for (std::size_t k = 0; k < outcomecount; ++k) {
    const outcomeinfo& about = describe(static_cast<outcome>(k));
    // refused is the one heading allowed without being a word of the report, as it stands for
    // several outcomes together.
    EXPECT_TRUE(words.contains(about.heading) || about.heading == "refused") << about.heading;
    if (!about.summary.empty()) {
      EXPECT_TRUE(words.contains(about.summary)) << about.summary;
    }
  }
}

TEST(Progress, SaysDoneFoundRateAndTime) {
  // 12345 / 2 is 6172.5, and the rate is cut to 6172, not rounded up.
  EXPECT_EQ(progressline(12345, 45678, 2.0), "12,345 done, 45,678 found, 6,172 a second, 2.0 s");
  // At the very start no time has passed, and the rate must be 0 rather than the outcome of 0 / 0.
  EXPECT_EQ(progressline(0, 0, 0), "0 done, 0 found, 0 a second, 0.0 s");
}

}  // namespace
