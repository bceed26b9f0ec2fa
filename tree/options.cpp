/*
 * Turns the words of a command line into a treeoptions, and writes the usage, help and version
 * texts. One constant table drives both jobs: the parser finds a row by name and calls its set
 * function, while the text builders walk the same rows, so a new row is parsed and shown without
 * further code. An error travels as a string, where "" means success; the first one ends the
 * parsing and is handed back beside the options set so far. The pair of options that exclude each
 * other and the default path are settled only after the last word, when it is known what was
 * given.
 */
#include "tree/options.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "tree/decimal.h"
#include "tree/memorylimit.h"

namespace {

// Its length also sets the indent of the usage: "usage: ", these 11 characters and a blank make 19
// columns.
constexpr std::string_view program = "sgfnum-tree";

// The line breaks are written by hand: helptext appends this text without wrapping it, so a longer
// line here has to be broken again to stay within 79 columns.
constexpr std::string_view description =
    "Converts every record (a file whose name ends in .sgf or .sgfs, in any case)\n"
    "below each PATH (default: the current folder) into a .csv file, on several\n"
    "threads. Archives (.tar, .tar.gz, .tgz, .tar.bz2, .tbz2, .tbz, .tar.xz, .txz,\n"
    ".tar.zst, .tzst, .zip, .7z) are read where they lie, and their records write\n"
    "into a folder named after the archive without its suffix. A compressed record\n"
    "(.sgf or .sgfs, then .gz, .bz2, .xz or .zst: g.sgf.gz) writes what its record\n"
    "would (g.csv).\n";

constexpr std::string_view licence = "License MIT: <https://opensource.org/licenses/MIT>\n";

constexpr std::string_view statuses =
    "Exit status: 0 when every record was examined and every output written or\n"
    "left unchanged (refused records included), 1 when a record could not be\n"
    "read, an output, the report or standard error not written or a folder not\n"
    "searched, 2 for a usage error, 129, 130 or 143 when stopped by SIGHUP,\n"
    "SIGINT or SIGTERM.\n";

// Takes a value given on the command line; gives it quoted for a message.
std::string quoted(std::string_view value) {
  // Round brackets matter here: with braces, the 1 would become a character of the string instead
  // of a count.
  std::string text(1, '\'');
  text.append(value).push_back('\'');
  return text;
}

// The order of the rows is the order in both --help and the usage. The count must match the rows:
// a smaller one does not compile, a larger one adds rows with an empty name and a null set
// function. The functions capture nothing, which is what lets them convert to plain function
// pointers.
const std::array<optionspec, 12> options{{
    {"--jobs", 'j', "N", "a number", completion::nothing,
     "N worker threads (default: the processors this process\n"
     "may run on)",
     [](treeoptions& o, std::string_view value) -> std::string {
       // Since -j may be given an empty word, that case ends here too and is reported as ''.
       const auto jobs = parsejobs(value);
       if (!jobs) return "-j takes a number from 1 to 1024, not " + quoted(value);
       o.jobs = *jobs;
       return "";
     }},
    {"--into", 0, "DIR", "a name", completion::folder,
     "write the outputs under DIR, as cp -r places the\n"
     "folders, instead of beside the records",
     [](treeoptions& o, std::string_view value) -> std::string {
       // The option has no short name, so the parser has already refused an empty value; "" can
       // therefore stand for "not given".
       o.into = value;
       return "";
     }},
    {"--report", 0, "FILE", "a name", completion::file,
     "write a tab-separated line per record: path, outcome,\n"
     "detail, output",
     [](treeoptions& o, std::string_view value) -> std::string {
       o.report = value;
       return "";
     }},
    {"--pack", 0, "FILE", "a name", completion::file,
     "write every game of every record (each game tree of a\n"
     "file of several) into one NumPy .npz FILE instead of\n"
     ".csv files",
     [](treeoptions& o, std::string_view value) -> std::string {
       o.pack = value;
       return "";
     }},
    {"--files-from", 0, "FILE", "a name", completion::file,
     "also convert the records and search the folders\n"
     "listed in FILE (- for standard input), one a line;\n"
     "the current folder is then searched only when named",
     [](treeoptions& o, std::string_view value) -> std::string {
       o.filesfrom = value;
       return "";
     }},
    {"--null", '0', "", "", completion::nothing,
     "the paths of --files-from end in NUL bytes, not in\n"
     "line feeds",
     [](treeoptions& o, std::string_view) -> std::string {
       o.nullseparated = true;
       return "";
     }},
    {"--shard", 0, "I/N", "a value", completion::nothing,
     "convert only the records of shard I of N (0 <= I < N),\n"
     "chosen by a hash of each record's path below its PATH",
     [](treeoptions& o, std::string_view value) -> std::string {
       o.shard = parseshard(value);
       if (!o.shard) return "--shard takes I/N with 0 <= I < N, not " + quoted(value);
       return "";
     }},
    {"--memory", 0, "SIZE", "a value", completion::nothing,
     "hold at most SIZE of records and outputs at once:\n"
     "bytes, or with b, k, m, g or t (powers of 1024), or\n"
     "N% of the memory available (default: 50%)",
     [](treeoptions& o, std::string_view value) -> std::string {
       // memorybase() is asked only for a percentage. For other sizes the base stays unused, so 0
       // will do.
       const auto size = parsesize(value, value.ends_with('%') ? memorybase() : 0);
       if (!size) return "--memory takes a size such as 512m, 1.5G or 50%, not " + quoted(value);
       o.memory = *size;
       return "";
     }},
    {"--default-size", 0, "N", "a number", completion::nothing,
     "read a record with no SZ[ as a board of N lines (9, 13\n"
     "or 19) instead of refusing it",
     [](treeoptions& o, std::string_view value) -> std::string {
       const auto size = readdecimal(value);
       // The number is compared, not its text, and the comparison comes before the cast to
       // unsigned, which could otherwise cut a large number down to an accepted one.
       if (!size || (*size != 9 && *size != 13 && *size != 19))
         return "--default-size takes 9, 13 or 19, not " + quoted(value);
       o.defaultsize = static_cast<unsigned>(*size);
       return "";
     }},
    {"--quiet", 'q', "", "", completion::nothing,
     "no progress line and no summary; messages about\n"
     "records still show",
     [](treeoptions& o, std::string_view) -> std::string {
       // Counts up to 2 and stays there, so -qqq means the same as -qq.
       o.quiet = std::min(o.quiet + 1, 2u);
       return "";
     },
     "no message about a refused record either; failures\n"
     "still show"},
    {"--help", 'h', "", "", completion::nothing, "show this text",
     [](treeoptions& o, std::string_view) -> std::string {
       o.help = true;
       return "";
     },
     "", true},
    {"--version", 0, "", "", completion::nothing, "show the version and the licence",
     [](treeoptions& o, std::string_view) -> std::string {
       o.version = true;
       return "";
     },
     "", true},
}};

// Takes an option; gives how the usage names it: its short name, else its
// long name.
std::string spelling(const optionspec& option) {
  if (option.shortname == 0) return std::string(option.name);
  return std::string{'-', option.shortname};
}

// Takes an option; gives its label in --help: its names and its value.
std::string label(const optionspec& option) {
  // Four blanks are as wide as "-j, ", which lines up the long names of options with and without a
  // short one.
  std::string text = option.shortname != 0 ? spelling(option) + ", " : "    ";
  text.append(option.name);
  if (!option.argument.empty()) text.append(" ").append(option.argument);
  return text;
}

// Takes a flag that counts twice; gives the label of its second line in
// --help: its names given twice ("-qq, --quiet --quiet").
std::string twicelabel(const optionspec& option) {
  // For 'q' this gives "-q", then "q", then ", ", which is "-qq, ".
  std::string text = option.shortname != 0 ? spelling(option) + option.shortname + ", " : "    ";
  text.append(option.name).append(" ").append(option.name);
  return text;
}

// Takes the text of --help so far, the column of the options' lines, a
// label and its lines; adds the label and its lines.
void addentry(std::string& text, std::size_t column, std::string_view label,
              std::string_view help) {
  std::string line = "  ";
  line.append(label);
  // Pads the label to the column, but would cut a longer one. The caller has to pass a column
  // wider than the label and its two leading blanks.
  line.resize(column, ' ');
  text.append(line);
  // The <= makes an empty help text still give one line, so the label gets its line feed. For
  // "a\nb" (size 3) the pieces start at 0 and 2, and the next start, 4, ends the loop. A line feed
  // at the very end of the text would add a line of blanks.
  for (std::size_t at = 0; at <= help.size();) {
    const std::size_t end = std::min(help.find('\n', at), help.size());
    // The first piece shares the label's line; the later ones need the indent of their own.
    if (at != 0) text.append(column, ' ');
    text.append(help.substr(at, end - at)).append("\n");
    at = end + 1;
  }
}

// Takes a long name, without any "=VALUE"; gives its option, or null.
const optionspec* findlong(std::string_view name) {
  for (const optionspec& option : options)
    if (option.name == name) return &option;
  return nullptr;
}

// Takes a short name's letter; gives its option, or null.
const optionspec* findshort(char letter) {
  // Rows without a short name hold 0, and the first test keeps a zero letter from matching them.
  for (const optionspec& option : options)
    if (option.shortname != 0 && option.shortname == letter) return &option;
  return nullptr;
}

// Takes a word that names no option; gives the usage error.
std::string unknown(std::string_view word) {
  return "unknown option " + quoted(word) + " (a PATH that begins with '-' goes after '--')";
}

}  // namespace

// The span points into the constant array, which lives as long as the program, so callers may keep
// it.
std::span<const optionspec> optiontable() { return options; }

std::optional<unsigned> parsejobs(std::string_view text) {
  const auto value = readdecimal(text);
  // The limits are tested on the wide value, before the cast narrows it.
  if (!value || *value == 0 || *value > 1024) return std::nullopt;
  return static_cast<unsigned>(*value);
}

std::optional<std::uint64_t> parsesize(std::string_view text, std::uint64_t base) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // The suffix: a power of 1024, or a percentage of base.
  long double multiple = 1;
  bool percent = false;
  bool suffixed = true;
  // back() may not be called on an empty text, so '\0' takes its place; it falls to the default
  // case and the empty text is then refused as a number.
  switch (text.empty() ? '\0' : text.back()) {
    case 'b':
    // Bytes leave the multiple at 1 but still count as a suffix, so a fraction is accepted: "1.5b"
    // gives 1.
    case 'B': break;
    case 'k':
    case 'K': multiple = 0x1p10L; break;
    case 'm':
    case 'M': multiple = 0x1p20L; break;
    case 'g':
    case 'G': multiple = 0x1p30L; break;
    case 't':
    case 'T': multiple = 0x1p40L; break;
    case '%': percent = true; break;
    default: suffixed = false; break;
  }
  if (suffixed) text.remove_suffix(1);
  const std::size_t point = text.find('.');
  // Without a point this reads the whole text, because substr stops at the end. What a removed
  // suffix leaves behind must be digits: "M" leaves nothing and "4KB" leaves "4K", and both are
  // refused.
  const auto whole = readdecimal(text.substr(0, point));
  if (!whole) return std::nullopt;
  long double value = static_cast<long double>(*whole);
  if (point != std::string_view::npos) {
    // A fraction only before a suffix, with digits on both sides of the point.
    const std::string_view fraction = text.substr(point + 1);
    // Refuses "1.5" for want of a suffix, "1.G" for its empty fraction and "1.2.3G" because "2.3"
    // is no number. It also guarantees that the loop below meets digits only.
    if (!suffixed || !readdecimal(fraction)) return std::nullopt;
    long double scale = 1;
    for (const char digit : fraction) {
      // Each digit weighs a tenth of the one before: "1.25k" adds 0.2 and 0.05 to 1, and 1.25
      // times 1024 is 1280.
      scale /= 10;
      value += static_cast<long double>(digit - '0') * scale;
    }
  }
  if (percent) {
    // Percentages come here with or without a point: 12.5 of base 1000 is 12500 / 100 = 125.
    value = value * static_cast<long double>(base) / 100;
  } else if (point == std::string_view::npos) {
    // Whole numbers are exact however large.
    const unsigned shift = multiple == 1 ? 0 : static_cast<unsigned>(std::ilogb(multiple));
    // The test comes before the shift, which would silently drop high bits. "17179869184G" is 2^34
    // with a shift of 30, while the largest number allowed there is 2^34 - 1, so it is refused.
    if (*whole == 0 || *whole > (most >> shift)) return std::nullopt;
    return *whole << shift;
  } else {
    value *= multiple;
  }
  // Converting a floating value outside the range of the integer type is undefined, so the upper
  // bound must be tested before the cast. The lower bound refuses what would round down to 0, such
  // as "0.5b".
  if (value < 1 || value >= 0x1p64L) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

parsedoptions parseoptions(const std::vector<std::string_view>& words) {
  parsedoptions parsed;
  treeoptions& o = parsed.options;
  bool pathsonly = false;
  // Takes an option and its value, or none when the next word is to be
  // taken; sets it, or gives the usage error.
  std::size_t at = 0;
  // Shares the index of the word loop: taking the next word moves it on, so the loop does not read
  // that word again as an option or a path. The word is taken whatever it looks like, so "--into
  // -o" names a folder "-o".
  const auto take = [&](const optionspec& option, std::optional<std::string_view> value,
                        bool emptyallowed) -> std::string {
    if (!value && at + 1 < words.size()) value = words[++at];
    if (!value || (!emptyallowed && value->empty()))
      return "option " + spelling(option) + " needs " + std::string(option.missing);
    return option.set(o, *value);
  };
  for (; at < words.size() && parsed.error.empty(); ++at) {
    const std::string_view word = words[at];
    // The length is tested before word[0] is read. It also makes "-" and an empty word into paths.
    if (pathsonly || word.size() < 2 || word[0] != '-') {
      o.paths.emplace_back(word);
    } else if (word == "--") {
      // Nothing resets this, so a second "--" is a path.
      pathsonly = true;
    } else if (word.starts_with("--")) {
      // Only the first "=" divides the word: "--into=a=b" gives the value "a=b".
      const std::size_t equals = word.find('=');
      const optionspec* option = findlong(word.substr(0, equals));
      if (option == nullptr) {
        parsed.error = unknown(word);
      } else if (option->argument.empty()) {
        // The mere presence of "=" is refused for a flag, so "--quiet=" is an error as well.
        parsed.error = equals == std::string_view::npos
                           ? option->set(o, "")
                           : "option " + std::string(option->name) + " takes no value";
      } else {
        // A long name's value may not be empty.
        parsed.error = take(*option,
                            equals == std::string_view::npos
                                ? std::nullopt
                                : std::optional<std::string_view>(word.substr(equals + 1)),
                            false);
      }
    } else {
      // Short names, maybe run together: flags, then at most one that takes
      // the rest of the word, or the next word, as its value.
      for (std::size_t k = 1; k < word.size() && parsed.error.empty(); ++k) {
        const optionspec* option = findshort(word[k]);
        if (option == nullptr) {
          // Names the whole word when its first letter is unknown, else just the letter: "-qx" is
          // reported as '-x'.
          parsed.error = unknown(k == 1 ? std::string(word) : std::string{'-', word[k]});
        } else if (option->argument.empty()) {
          parsed.error = option->set(o, "");
        } else {
          // A short name takes even an empty word as its value, for its own
          // message.
          parsed.error =
              take(*option,
                   k + 1 < word.size() ? std::optional<std::string_view>(word.substr(k + 1))
                                       : std::nullopt,
                   true);
          // The rest of the word was the value, so its characters must not be read as flags: in
          // "-q0j4" the 4 belongs to -j.
          break;
        }
      }
    }
  }
  if (!parsed.error.empty()) return parsed;
  // Tested after the loop so that the order of the two options does not matter.
  if (!o.pack.empty() && !o.into.empty()) {
    parsed.error = "--pack and --into do not go together: --pack writes one FILE and no .csv files";
    return parsed;
  }
  // With a list of files the paths may stay empty, since the list supplies them.
  if (o.paths.empty() && o.filesfrom.empty()) o.paths.emplace_back(".");
  return parsed;
}

std::string usagetext() {
  const std::string opening = "usage: " + std::string(program) + " ";
  std::string text = opening;
  // Lines of at most 79 columns, the later ones under the first option.
  std::size_t linestart = 0;
  bool first = true;
  // The flags first, then the options with a value.
  std::vector<std::string> parts;
  for (const optionspec& option : options) {
    // A flag with only a long name is left out of the usage and shows in --help alone.
    if (option.alone || !option.argument.empty() || option.shortname == 0) continue;
    // The reference holds only until the next emplace_back, so each part is finished before
    // another is begun.
    std::string& part = parts.emplace_back(1, '[');
    part.append(spelling(option));
    if (!option.twice.empty())
      part.append(" | ").append(spelling(option)).push_back(option.shortname);
    part.push_back(']');
  }
  for (const optionspec& option : options) {
    if (option.alone || option.argument.empty()) continue;
    std::string& part = parts.emplace_back(1, '[');
    part.append(spelling(option)).append(" ").append(option.argument).push_back(']');
  }
  for (const std::string& part : parts) {
    // The 1 is the blank before the part. After "[--report FILE]" the first line holds 70 columns;
    // a blank and the 13 of "[--pack FILE]" would make 84, so that part opens a new line.
    if (!first && text.size() - linestart + 1 + part.size() > 79) {
      text.append("\n");
      // Set before the indent is added, so that the indent counts towards the 79 columns.
      linestart = text.size();
      text.append(opening.size(), ' ');
    } else if (!first) {
      text.append(" ");
    }
    text.append(part);
    first = false;
  }
  text.append("\n").append(opening.size(), ' ').append("[PATH...]\n");
  return text;
}

std::string helptext() {
  std::size_t widest = 0;
  for (const optionspec& option : options) {
    // Both passes build the same labels: this one measures them, the later one prints them. The
    // widest now is "    --files-from FILE" with 21 characters, which puts the help lines at
    // column 25 and leaves 54 for their text.
    widest = std::max(widest, label(option).size());
    if (!option.twice.empty()) widest = std::max(widest, twicelabel(option).size());
  }
  // Two blanks before each label, two at least between it and its lines.
  const std::size_t column = 2 + widest + 2;
  std::string text = usagetext();
  text.append(description).append("\n");
  for (const optionspec& option : options) {
    addentry(text, column, label(option), option.help);
    if (!option.twice.empty()) addentry(text, column, twicelabel(option), option.twice);
  }
  text.append("\n").append(statuses);
  return text;
}

std::string versiontext() {
  // SGFNUM_VERSION must be a macro for a string literal, because it is joined to the literals on
  // either side when compiled.
  return std::string(program) + " " SGFNUM_VERSION "\n" + std::string(licence);
}
