// The command line of sgfnum-tree: what each form gives, and what is a usage
// error.
#include "tree/options.h"

#include <gtest/gtest.h>

#include "testing/testtext.h"

namespace {

struct goodline {
  const char* name;
  std::vector<std::string_view> words;
  unsigned jobs;
  std::string into;
  std::string report;
  std::vector<std::string> paths;
};

class Accepted : public testing::TestWithParam<goodline> {};

TEST_P(Accepted, GivesTheOptionsAndPaths) {
  const auto parsed = parseoptions(GetParam().words);
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.jobs, GetParam().jobs);
  EXPECT_EQ(parsed.options.into, GetParam().into);
  EXPECT_EQ(parsed.options.report, GetParam().report);
  EXPECT_EQ(parsed.options.paths, GetParam().paths);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Accepted,
    testing::Values(
        goodline{"nothing", {}, 0, "", "", {"."}},
        goodline{"jobsapart", {"-j", "4", "a"}, 4, "", "", {"a"}},
        goodline{"jobsattached", {"-j12"}, 12, "", "", {"."}},
        goodline{"leadingzero", {"-j", "08"}, 8, "", "", {"."}},
        goodline{"most", {"-j", "1024"}, 1024, "", "", {"."}},
        goodline{
            "intoandreport", {"--into", "o", "--report", "r.tsv", "g"}, 0, "o", "r.tsv", {"g"}},
        goodline{"equals", {"--into=o", "--report=r.tsv"}, 0, "o", "r.tsv", {"."}},
        goodline{"optionsafterpaths", {"a", "-j", "2", "b"}, 2, "", "", {"a", "b"}},
        goodline{"lastwins", {"-j", "2", "-j", "3"}, 3, "", "", {"."}},
        goodline{"syntaxoffind", {"!", "(", ")"}, 0, "", "", {"!", "(", ")"}},
        goodline{"afterdashes", {"--", "-x", "--into", "-j"}, 0, "", "", {"-x", "--into", "-j"}},
        goodline{"dashalone", {"-"}, 0, "", "", {"-"}},
        goodline{"intovaluewithdash", {"--into", "-o"}, 0, "-o", "", {"."}}),
    casename);

struct badline {
  const char* name;
  std::vector<std::string_view> words;
};

class Refused : public testing::TestWithParam<badline> {};

TEST_P(Refused, IsAUsageError) { EXPECT_NE(parseoptions(GetParam().words).error, ""); }

INSTANTIATE_TEST_SUITE_P(
    Lines, Refused,
    testing::Values(
        badline{"jobszero", {"-j", "0"}}, badline{"jobsletters", {"-j", "x"}},
        badline{"jobsempty", {"-j", ""}}, badline{"jobsnegative", {"-j", "-1"}},
        badline{"jobssign", {"-j", "+4"}}, badline{"jobsblank", {"-j", " 4"}},
        badline{"jobstoomany", {"-j", "1025"}}, badline{"jobshuge", {"-j", "99999999999999999999"}},
        badline{"jobsmissing", {"-j"}}, badline{"intomissing", {"--into"}},
        badline{"intoempty", {"--into="}}, badline{"reportmissing", {"a", "--report"}},
        badline{"unknownshort", {"-x"}}, badline{"unknownlong", {"--jobs", "4"}},
        badline{"intoprefix", {"--intox", "o"}}, badline{"shardoutside", {"--shard", "3/3"}},
        badline{"shardnegative", {"--shard", "-1/4"}}, badline{"shardletters", {"--shard", "a/b"}},
        badline{"shardzero", {"--shard", "0/0"}}, badline{"shardnoslash", {"--shard", "3"}},
        badline{"shardmissing", {"--shard"}}, badline{"shardempty", {"--shard="}},
        badline{"memoryzero", {"--memory", "0"}}, badline{"memorysuffix", {"--memory", "1T"}},
        badline{"memorynegative", {"--memory", "-1K"}}, badline{"memorymissing", {"--memory"}}),
    casename);

TEST(Refused, TheMessageNamesTheWord) {
  EXPECT_NE(parseoptions({"-x"}).error.find("'-x'"), std::string::npos);
  EXPECT_NE(parseoptions({"-j", "08x"}).error.find("'08x'"), std::string::npos);
}

TEST(Values, ShardAndMemory) {
  const auto parsed = parseoptions({"--shard", "3/100", "--memory=600M", "g"});
  ASSERT_EQ(parsed.error, "");
  ASSERT_TRUE(parsed.options.shard);
  EXPECT_EQ(parsed.options.shard->index, 3u);
  EXPECT_EQ(parsed.options.shard->count, 100u);
  EXPECT_EQ(parsed.options.memory, 600u << 20);
  EXPECT_FALSE(parseoptions({"g"}).options.shard);
  EXPECT_EQ(parseoptions({"--shard=0/1"}).options.shard->count, 1u);
}

struct Size {
  const char* name;
  const char* text;
  bool good;
  std::uint64_t bytes;
};

class ParseSize : public testing::TestWithParam<Size> {};

TEST_P(ParseSize, ReadsBytesOrAPowerOf1024) {
  const auto bytes = parsesize(GetParam().text);
  ASSERT_EQ(bytes.has_value(), GetParam().good);
  if (bytes) {
    EXPECT_EQ(*bytes, GetParam().bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseSize,
    testing::Values(Size{"Bytes", "1000", true, 1000}, Size{"Kibi", "4K", true, 4096},
                    Size{"Mebi", "600M", true, 600u << 20},
                    Size{"Gibi", "2G", true, std::uint64_t{2} << 30}, Size{"Zero", "0", false, 0},
                    Size{"ZeroWithSuffix", "0M", false, 0}, Size{"Empty", "", false, 0},
                    Size{"SuffixOnly", "M", false, 0}, Size{"Negative", "-1", false, 0},
                    Size{"Plus", "+5", false, 0}, Size{"OtherSuffix", "5T", false, 0},
                    Size{"LowerCase", "5m", false, 0}, Size{"Fraction", "1.5G", false, 0},
                    Size{"Blank", "5 M", false, 0},
                    Size{"OverflowsWithSuffix", "17179869184G", false, 0},
                    Size{"Overflows", "99999999999999999999", false, 0}),
    casename);

// The usage and --help are made from the table: every option shows there
// with its value and its lines, and the usage opens --help.
TEST(Help, ShowsEveryOptionOfTheTable) {
  const std::string usage = usagetext();
  const std::string help = helptext();
  EXPECT_TRUE(usage.starts_with("usage: sgfnum-tree ")) << usage;
  EXPECT_TRUE(usage.ends_with("\n                   [PATH...]\n")) << usage;
  EXPECT_TRUE(help.starts_with(usage));
  for (const optionspec& option : optiontable()) {
    const std::string name =
        option.shortname != 0 ? std::string{'-', option.shortname} : std::string(option.name);
    const std::string valued = name + " " + std::string(option.argument);
    EXPECT_EQ(usage.find("[" + valued + "]") != std::string::npos, !option.argument.empty())
        << name;
    const std::string_view firstline = option.help.substr(0, option.help.find('\n'));
    EXPECT_NE(help.find("\n  " + (option.argument.empty() ? name : valued) + " "),
              std::string::npos)
        << name;
    EXPECT_NE(help.find(std::string(firstline) + "\n"), std::string::npos) << name;
  }
}

TEST(Flags, HelpAndVersion) {
  EXPECT_TRUE(parseoptions({"--help"}).options.help);
  EXPECT_TRUE(parseoptions({"a", "--version"}).options.version);
  EXPECT_EQ(parseoptions({"--", "--help"}).options.paths, (std::vector<std::string>{"--help"}));
}

}  // namespace
