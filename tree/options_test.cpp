// The command line of sgfnum-tree: what each form gives, and what is a usage
// error.
#include "tree/options.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "testing/runtool.h"
#include "testing/testtext.h"

namespace {

// One accepted command line and what four fields must then hold. The words are views of string
// literals, so they stay valid while the tests run. The name ends up in the test's name, where
// googletest wants only letters, digits and underscores, and no name twice.
struct goodline {
  const char* name;
  std::vector<std::string_view> words;
  unsigned jobs;
  std::string into;
  std::string report;
  std::vector<std::string> paths;
};

// The fixture adds nothing; it only ties the test body to its table of cases.
class Accepted : public testing::TestWithParam<goodline> {};

// The error is asserted first, because after an error the options hold just what came before it
// and the comparisons would mislead. Fields that the table does not list, such as memory, are not
// looked at here.
TEST_P(Accepted, GivesTheOptionsAndPaths) {
  const auto parsed = parseoptions(GetParam().words);
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.jobs, GetParam().jobs);
  EXPECT_EQ(parsed.options.into, GetParam().into);
  EXPECT_EQ(parsed.options.report, GetParam().report);
  EXPECT_EQ(parsed.options.paths, GetParam().paths);
}

// The paths column shows the default at work: "." appears when no path is given, and goes as soon
// as one is. "lastwins" holds the rule that a repeated option replaces its earlier value.
// "afterdashes" shows that words after "--" are kept as they are, even the names of options, and
// "intovaluewithdash" that a value may begin with a hyphen.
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

// A command line that must be refused; there is nothing to expect but an error.
struct badline {
  const char* name;
  std::vector<std::string_view> words;
};

class Refused : public testing::TestWithParam<badline> {};

// Asks only for some error, not for its wording, so a case would still pass if another rule
// refused it. A new case should therefore hold one mistake and be right otherwise.
TEST_P(Refused, IsAUsageError) { EXPECT_NE(parseoptions(GetParam().words).error, ""); }

// The cases reach different refusals. "-1" after -j is taken as its value and fails as a number,
// while "-x" fails as an option. "-quiet" is read as a run of letters: q is accepted and u is
// unknown. "--mem" and "--intox" show that long names are matched neither shortened nor
// lengthened. The last two cases give --pack and --into in both orders, since the check must not
// depend on which came first.
INSTANTIATE_TEST_SUITE_P(
    Lines, Refused,
    testing::Values(
        badline{"jobszero", {"-j", "0"}}, badline{"jobsletters", {"-j", "x"}},
        badline{"jobsempty", {"-j", ""}}, badline{"jobsnegative", {"-j", "-1"}},
        badline{"jobssign", {"-j", "+4"}}, badline{"jobsblank", {"-j", " 4"}},
        badline{"jobstoomany", {"-j", "1025"}}, badline{"jobshuge", {"-j", "99999999999999999999"}},
        badline{"jobsmissing", {"-j"}}, badline{"intomissing", {"--into"}},
        badline{"intoempty", {"--into="}}, badline{"reportmissing", {"a", "--report"}},
        badline{"unknownshort", {"-x"}}, badline{"unknownlong", {"--jobz", "4"}},
        badline{"intoprefix", {"--intox", "o"}}, badline{"shardoutside", {"--shard", "3/3"}},
        badline{"shardnegative", {"--shard", "-1/4"}}, badline{"shardletters", {"--shard", "a/b"}},
        badline{"shardzero", {"--shard", "0/0"}}, badline{"shardnoslash", {"--shard", "3"}},
        badline{"shardmissing", {"--shard"}}, badline{"shardempty", {"--shard="}},
        badline{"memoryzero", {"--memory", "0"}}, badline{"memorysuffix", {"--memory", "1x"}},
        badline{"memorynegative", {"--memory", "-1K"}}, badline{"memorymissing", {"--memory"}},
        badline{"memoryminusone", {"--memory", "-1"}}, badline{"memoryempty", {"--memory="}},
        badline{"jobslongmissing", {"--jobs"}}, badline{"jobslongempty", {"--jobs="}},
        badline{"jobslongzero", {"--jobs=0"}}, badline{"jobsattachedbad", {"-jx"}},
        badline{"filesfrommissing", {"--files-from"}}, badline{"filesfromempty", {"--files-from="}},
        badline{"defaultsizeseven", {"--default-size", "7"}},
        badline{"defaultsizeletters", {"--default-size=nine"}},
        badline{"defaultsizemissing", {"--default-size"}},
        badline{"defaultsizesign", {"--default-size", "+9"}},
        badline{"flagwithvalue", {"--quiet=yes"}}, badline{"nullwithvalue", {"--null=1"}},
        badline{"helpwithvalue", {"--help=x"}}, badline{"unknowninbundle", {"-qx"}},
        badline{"abbreviated", {"--mem", "1G"}}, badline{"singledashlong", {"-quiet"}},
        badline{"packmissing", {"--pack"}}, badline{"packempty", {"--pack="}},
        badline{"packwithinto", {"--pack", "p.npz", "--into", "o"}},
        badline{"intowithpack", {"--into=o", "g", "--pack=p.npz"}}),
    casename);

// Every option that takes a value takes it in each form: after its short name
// as the next word or attached, after its long name as the next word or after
// "=". Each gives the same options as the others, and not the defaults.
TEST(Forms, EveryValueInEveryForm) {
  // Needs an entry for each option of the table that takes a value; the assertion in the loop
  // fails for a new option until it gets one. A sample must be accepted by the option and differ
  // from the default, or the comparison with the defaults fails.
  const std::map<std::string_view, std::string_view> sample{
      {"--jobs", "4"},    {"--into", "o"},     {"--report", "r.tsv"},    {"--files-from", "l"},
      {"--shard", "1/3"}, {"--memory", "64m"}, {"--default-size", "13"}, {"--pack", "p.npz"}};
  // Puts the options into one text so that two results can be compared at once. A field missing
  // here goes unnoticed by this test, so a new option's field has to be added. The bars keep
  // neighbouring values apart: jobs 4 with no folder gives "4||".
  const auto shown = [](const treeoptions& o) {
    std::string text = std::to_string(o.jobs) + "|" + o.into + "|" + o.report + "|" + o.pack + "|" +
                       o.filesfrom + "|" + std::to_string(o.memory) + "|" +
                       std::to_string(o.defaultsize) + "|" + std::to_string(o.quiet) +
                       std::to_string(o.nullseparated) + std::to_string(o.help) +
                       std::to_string(o.version) + "|";
    // The shard is read only when there is one; without it the text has nothing between the bars.
    if (o.shard) text += std::to_string(o.shard->index) + "/" + std::to_string(o.shard->count);
    for (const std::string& path : o.paths) text += "|" + path;
    return text;
  };
  // Parsed with the same path "g" as the forms below, so that a difference can come only from the
  // option under test.
  const std::string defaults = shown(parseoptions({"g"}).options);
  for (const optionspec& option : optiontable()) {
    if (option.argument.empty()) continue;
    ASSERT_TRUE(sample.contains(option.name)) << option.name;
    // Copies into strings, because the forms below are built by joining them.
    const std::string name(option.name), value(sample.at(option.name));
    // The long forms exist for each option; the short ones join them only where there is a letter.
    // For --jobs the four are "--jobs 4", "--jobs=4", "-j 4" and "-j4".
    std::vector<std::vector<std::string>> forms{{name, value, "g"}, {name + "=" + value, "g"}};
    if (option.shortname != 0) {
      const std::string letter{'-', option.shortname};
      forms.push_back({letter, value, "g"});
      forms.push_back({letter + value, "g"});
    }
    std::string first;
    for (const auto& form : forms) {
      // The parser takes views, and these point into the strings of form, which outlive the call.
      // The options keep their paths and names as strings of their own.
      const auto parsed = parseoptions(std::vector<std::string_view>(form.begin(), form.end()));
      ASSERT_EQ(parsed.error, "") << form[0];
      const std::string got = shown(parsed.options);
      EXPECT_NE(got, defaults) << form[0];
      // The first form becomes the measure for the rest. An empty text can mean "not set yet"
      // because shown always writes its bars.
      if (first.empty()) first = got;
      EXPECT_EQ(got, first) << form[0];
    }
  }
}

// A command line of flags and all that it should switch on. Each case states the other flags as
// well, so a flag that sets the wrong field is caught from both sides.
struct flagcase {
  const char* name;
  std::vector<std::string_view> words;
  unsigned quiet;
  bool null, help, version;
  // Shows whether a value at the end of a run of flags reached its option; 0 where -j is not
  // given.
  unsigned jobs;
};

class FlagWords : public testing::TestWithParam<flagcase> {};

// As above, no field is worth comparing when the line was refused, hence the assertion first.
TEST_P(FlagWords, SetWhatTheyName) {
  const auto parsed = parseoptions(GetParam().words);
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.quiet, GetParam().quiet);
  EXPECT_EQ(parsed.options.nullseparated, GetParam().null);
  EXPECT_EQ(parsed.options.help, GetParam().help);
  EXPECT_EQ(parsed.options.version, GetParam().version);
  EXPECT_EQ(parsed.options.jobs, GetParam().jobs);
}

// The count of -q does not depend on where the letters stand: together, in separate words, mixed
// with the long name, or with another flag between them as in "-q0q". Four of them, in "-qqq -q",
// still give 2. The last two cases end a run with -j, whose value is the rest of the word in one
// and the next word in the other.
INSTANTIATE_TEST_SUITE_P(
    Words, FlagWords,
    testing::Values(flagcase{"quietshort", {"-q"}, 1, false, false, false, 0},
                    flagcase{"quietlong", {"--quiet"}, 1, false, false, false, 0},
                    flagcase{"quiettwice", {"-qq"}, 2, false, false, false, 0},
                    flagcase{"quiettwiceapart", {"-q", "a", "--quiet"}, 2, false, false, false, 0},
                    flagcase{"quietthrice", {"-qqq", "-q"}, 2, false, false, false, 0},
                    flagcase{"quiettwicearound", {"-q0q"}, 2, true, false, false, 0},
                    flagcase{"nullshort", {"-0"}, 0, true, false, false, 0},
                    flagcase{"nulllong", {"--null"}, 0, true, false, false, 0},
                    flagcase{"helpshort", {"-h"}, 0, false, true, false, 0},
                    flagcase{"helplong", {"--help"}, 0, false, true, false, 0},
                    flagcase{"version", {"--version"}, 0, false, false, true, 0},
                    flagcase{"together", {"-q0"}, 1, true, false, false, 0},
                    flagcase{"thenavalue", {"-q0j4"}, 1, true, false, false, 4},
                    flagcase{"thenthenextword", {"-0j", "3"}, 0, true, false, false, 3}),
    casename);

// With --files-from the current folder is searched only when named.
TEST(ListedPaths, AListTakesThePlaceOfTheCurrentFolder) {
  // Empty and not ".": the default must not be added beside a list.
  EXPECT_EQ(parseoptions({"--files-from", "l"}).options.paths, std::vector<std::string>{});
  // A "-" after "=" is the value of the option and does not become a path.
  EXPECT_EQ(parseoptions({"--files-from=-", "a"}).options.paths, std::vector<std::string>{"a"});
  EXPECT_EQ(parseoptions({"--files-from", "l", "."}).options.paths, std::vector<std::string>{"."});
  EXPECT_EQ(parseoptions({"-q"}).options.paths, std::vector<std::string>{"."});
}

// Each message must quote what the user typed: the word itself for an unknown option, but the
// value for a known option that refuses it.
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
  // 600 times 2^20 is 629145600, which still fits the 32 bits of an unsigned int, so the shift
  // loses nothing.
  EXPECT_EQ(parsed.options.memory, 600u << 20);
  // No shard is something other than shard 0 of 1: the first leaves the optional empty, the second
  // fills it.
  EXPECT_FALSE(parseoptions({"g"}).options.shard);
  EXPECT_EQ(parseoptions({"--shard=0/1"}).options.shard->count, 1u);
}

// A text for parsesize and its result. The bytes count only where good is true; the refused cases
// carry a 0 that is never compared.
struct Size {
  const char* name;
  const char* text;
  bool good;
  std::uint64_t bytes;
};

class ParseSize : public testing::TestWithParam<Size> {};

TEST_P(ParseSize, ReadsBytesOrAPowerOf1024) {
  // The base of a percentage: 1000 bytes.
  const auto bytes = parsesize(GetParam().text, 1000);
  // Asserts that accepting or refusing went as expected; after that, bytes is known to hold a
  // value exactly when there is one to compare.
  ASSERT_EQ(bytes.has_value(), GetParam().good);
  if (bytes) {
    EXPECT_EQ(*bytes, GetParam().bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseSize,
    testing::Values(
        Size{"Bytes", "1000", true, 1000}, Size{"Kibi", "4K", true, 4096},
        Size{"Mebi", "600M", true, 600u << 20}, Size{"Gibi", "2G", true, std::uint64_t{2} << 30},
        Size{"Zero", "0", false, 0}, Size{"ZeroWithSuffix", "0M", false, 0},
        Size{"Empty", "", false, 0}, Size{"SuffixOnly", "M", false, 0},
        Size{"Negative", "-1", false, 0}, Size{"Plus", "+5", false, 0},
        Size{"Tebi", "5T", true, std::uint64_t{5} << 40},
        Size{"TebiLower", "2t", true, std::uint64_t{2} << 40},
        Size{"LowerCase", "5m", true, 5u << 20}, Size{"MebiLower", "64m", true, 64u << 20},
        Size{"KibiLower", "3k", true, 3072}, Size{"GibiLower", "1g", true, 1u << 30},
        Size{"BytesSuffix", "100b", true, 100}, Size{"BytesUpper", "7B", true, 7},
        Size{"Fraction", "1.5G", true, 3u << 29}, Size{"FractionKibi", "0.5k", true, 512},
        Size{"FractionRoundsDown", "1.0001k", true, 1024}, Size{"Percent", "50%", true, 500},
        Size{"PercentFraction", "12.5%", true, 125}, Size{"PercentWhole", "100%", true, 1000},
        Size{"PercentZero", "0%", false, 0}, Size{"PercentBelowAByte", "0.01%", false, 0},
        Size{"FractionOfAByte", "0.5b", false, 0}, Size{"FractionWithoutSuffix", "1.5", false, 0},
        Size{"PointWithoutFraction", "1.G", false, 0}, Size{"PointFirst", ".5G", false, 0},
        Size{"TwoPoints", "1.2.3G", false, 0}, Size{"OtherSuffix", "5P", false, 0},
        Size{"UnknownSuffix", "1x", false, 0}, Size{"Exponent", "1e3", false, 0},
        Size{"PercentOnly", "%", false, 0}, Size{"TwoSuffixes", "4KB", false, 0},
        Size{"Blank", "5 M", false, 0}, Size{"OverflowsWithSuffix", "17179869184G", false, 0},
        Size{"OverflowsWithFraction", "16777216.5T", false, 0},
        Size{"Overflows", "99999999999999999999", false, 0}),
    casename);

// The usage and --help are made from the table: every option shows there
// with its value and its lines, a flag that counts twice also doubled, and
// the usage, which names every option that takes a value and every flag with
// a short name but those given alone, opens --help.
TEST(Help, ShowsEveryOptionOfTheTable) {
  const std::string usage = usagetext();
  const std::string help = helptext();
  // Fixes the order as well as the content: flags come first though --null and --quiet stand after
  // --jobs in the table.
  EXPECT_TRUE(usage.starts_with("usage: sgfnum-tree [-0] [-q | -qq] [-j N] ")) << usage;
  // The 19 blanks are the width of "usage: sgfnum-tree ", so this also checks the indent of the
  // later lines.
  EXPECT_TRUE(usage.ends_with("\n                   [PATH...]\n")) << usage;
  EXPECT_TRUE(help.starts_with(usage));
  for (const optionspec& option : optiontable()) {
    // Built here from the table's fields, because the helper that does it for the usage is local
    // to its own source file.
    const std::string name =
        option.shortname != 0 ? std::string{'-', option.shortname} : std::string(option.name);
    // Three shapes: "-0" for a plain flag, "-q | -qq" for one that counts twice, where name.back()
    // is the letter to repeat, and "-j N" for an option with a value.
    const std::string inusage =
        option.argument.empty() ? option.twice.empty() ? name : name + " | " + name + name.back()
                                : name + " " + std::string(option.argument);
    // Compares two truth values, so it fails both when an option is missing from the usage and
    // when one shows there that should not. The brackets keep a name from being found inside a
    // longer one.
    EXPECT_EQ(usage.find("[" + inusage + "]") != std::string::npos,
              !option.alone && (!option.argument.empty() || option.shortname != 0))
        << name;
    // The check above looks for the bracketed form only; this one makes sure that the name does
    // not appear in any other form.
    if (option.alone) {
      EXPECT_EQ(usage.find(name), std::string::npos) << name;
    }
    // A help text of one line has no line feed; find then gives npos and substr takes the whole
    // text.
    const std::string_view firstline = option.help.substr(0, option.help.find('\n'));
    // "  -j, --jobs N  ..." or "      --into DIR  ...".
    std::string labelled = option.shortname != 0 ? name + ", " : "    ";
    labelled.append(option.name);
    if (!option.argument.empty()) labelled.append(" ").append(option.argument);
    // The line feed and two blanks tie the label to the start of a line, and the blank after it
    // makes sure that it ends there.
    EXPECT_NE(help.find("\n  " + labelled + " "), std::string::npos) << name;
    EXPECT_NE(help.find(std::string(firstline) + "\n"), std::string::npos) << name;
    // The rest concerns only a flag with a second text.
    if (option.twice.empty()) continue;
    // "  -qq, --quiet --quiet  ..." on the line after the option's own.
    const std::string twice =
        name + name.back() + ", " + std::string(option.name) + " " + std::string(option.name);
    const std::string_view twicefirst = option.twice.substr(0, option.twice.find('\n'));
    EXPECT_NE(help.find("\n  " + twice + " "), std::string::npos) << name;
    EXPECT_NE(help.find(std::string(twicefirst) + "\n"), std::string::npos) << name;
  }
  // What is read besides plain records: every archive's and every
  // compressed record's suffix.
  for (const char* suffix : {".tar,", ".tar.gz", ".tgz", ".tar.bz2", ".tbz2", ".tbz,", ".tar.xz",
                             ".txz", ".tar.zst", ".tzst", ".zip", ".7z", ".gz, .bz2, .xz or .zst"})
    EXPECT_NE(help.find(suffix), std::string::npos) << suffix;
  // Every line fits a terminal of 80 columns.
  for (std::size_t at = 0, end; (end = help.find('\n', at)) != std::string::npos; at = end + 1)
    EXPECT_LE(end - at, 79u) << help.substr(at, end - at);
}

// Takes a text and a pattern with one group; gives every match of the group.
std::set<std::string> matches(const std::string& text, const std::regex& pattern) {
  // A set drops repeats and order, so "--quiet --quiet" counts once and two lists can be compared
  // whatever their sequence.
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it)
    found.insert((*it)[1]);
  // The iterators refer to the text and the pattern without copying them; the set holds strings of
  // its own, so it may outlive both.
  return found;
}

// --help and the man page list the same options: the labels of --help, and
// the tags of the man page's OPTIONS section (the lines after each .TP).
TEST(Help, ListsTheSameOptionsAsTheManPage) {
  // The folder comes in as a string literal when compiled, so the test finds the page wherever it
  // is run from.
  const std::string page = readfile(SGFNUM_SOURCE_DIR "/docs/sgfnum-tree.1");
  const std::size_t begin = page.find("\n.SH OPTIONS\n");
  ASSERT_NE(begin, std::string::npos);
  // The search starts at begin + 1 so as not to find this same heading again. If no section
  // follows, the length becomes larger than the text and substr stops at its end.
  const std::string section = page.substr(begin, page.find("\n.SH ", begin + 1) - begin);
  std::string tags;
  for (std::size_t at = 0; (at = section.find("\n.TP\n", at)) != std::string::npos;) {
    // Skips the 5 characters of "\n.TP\n" to the start of the tag. The line feed that ends the tag
    // is not skipped, so it can open the next match.
    at += 5;
    tags += section.substr(at, section.find('\n', at) - at) + "\n";
  }
  // Groff's \- is a plain hyphen here.
  for (std::size_t at = 0; (at = tags.find("\\-", at)) != std::string::npos;) tags.erase(at, 1);
  // A name counts only at the start of the text or after a line feed, a blank, a comma or a double
  // quote. The hyphen inside "--default-size" therefore does not begin a second name.
  const std::regex name(R"((?:^|[\n ,"])(--?[a-z0-9][a-z0-9-]*))");
  const auto paged = matches(tags, name);
  // The labels: the start of each line that names options, to two blanks.
  std::string labels;
  const std::string help = helptext();
  for (std::size_t at = 0, end; (end = help.find('\n', at)) != std::string::npos; at = end + 1) {
    // Labels begin with two blanks and a hyphen, or with six blanks and two hyphens when there is
    // no short name. The further lines of an option are indented deeper, and the description
    // starts at the margin, so neither is taken.
    if (help.compare(at, 3, "  -") != 0 && help.compare(at, 8, "      --") != 0) continue;
    const std::size_t label = help.find('-', at);
    // Names and values in a label are one blank apart, and at least two blanks follow the label,
    // so the first pair of blanks marks its end. Hyphens in the help text beside it, as in "cp
    // -r", are thus left out.
    labels += help.substr(label, help.find("  ", label) - label) + "\n";
  }
  const auto inhelp = matches(labels, name);
  // Compared in both directions: an option in the page alone fails just as one in --help alone
  // does.
  EXPECT_EQ(paged, inhelp);
  // The names taken straight from the table. Without this third set, a pattern that found nothing
  // in either text would let the comparison above pass.
  std::set<std::string> table;
  for (const optionspec& option : optiontable()) {
    table.insert(std::string(option.name));
    if (option.shortname != 0) table.insert(std::string{'-', option.shortname});
    // The doubled letter is a name of its own in the label "-qq, --quiet --quiet", so it has to be
    // expected here.
    if (option.shortname != 0 && !option.twice.empty())
      table.insert(std::string{'-', option.shortname, option.shortname});
  }
  EXPECT_EQ(inhelp, table);
}

TEST(Version, NamesTheVersionThenTheLicence) {
  // The whole text is compared, so an added line or a missing line feed at the end fails too. The
  // version comes from the same macro on both sides and needs no change here when it moves on.
  EXPECT_EQ(versiontext(),
            "sgfnum-tree " SGFNUM_VERSION "\nLicense MIT: <https://opensource.org/licenses/MIT>\n");
}

TEST(Flags, HelpAndVersion) {
  // The parser only notes the wish for help and reports no error; acting on it is left to the
  // caller.
  EXPECT_TRUE(parseoptions({"--help"}).options.help);
  EXPECT_TRUE(parseoptions({"-h"}).options.help);
  EXPECT_TRUE(parseoptions({"a", "--version"}).options.version);
  // After "--" even --help is a path, which is how a file of that name can be given.
  EXPECT_EQ(parseoptions({"--", "--help"}).options.paths, (std::vector<std::string>{"--help"}));
}

}  // namespace
