#include "tree/options.h"

#include <algorithm>
#include <array>
#include <limits>

#include "tree/decimal.h"

namespace {

constexpr std::string_view program = "sgfnum-tree";

constexpr std::string_view description =
    "Converts every record (a file whose name ends in .sgf or .sgfs, in any case)\n"
    "below each PATH (default: the current folder) into a .csv file, on several\n"
    "threads.\n";

constexpr std::string_view statuses =
    "Exit status: 0 when every record was examined and every output written or\n"
    "left unchanged (refused records included), 1 when a record could not be\n"
    "read, an output not written or a folder not searched, 2 for a usage error,\n"
    "130 or 143 when stopped by SIGINT or SIGTERM.\n";

const std::array<optionspec, 8> options{{
    {"", 'j', "N", "a number", "N worker threads (default: the processors this process may use)",
     [](treeoptions& o, std::string_view value) -> std::string {
       const auto jobs = parsejobs(value);
       if (!jobs) return "-j takes a number from 1 to 1024, not '" + std::string(value) + "'";
       o.jobs = *jobs;
       return "";
     }},
    {"--into", 0, "DIR", "a name",
     "write the outputs under DIR, as cp -r places the folders,\n"
     "instead of beside the records",
     [](treeoptions& o, std::string_view value) -> std::string {
       o.into = value;
       return "";
     }},
    {"--report", 0, "FILE", "a name",
     "write a tab-separated line per record: path, outcome, detail",
     [](treeoptions& o, std::string_view value) -> std::string {
       o.report = value;
       return "";
     }},
    {"--pack", 0, "FILE", "a name",
     "write every game of every record (each game tree of a file\n"
     "of several) into one NumPy .npz FILE instead of .csv files",
     [](treeoptions& o, std::string_view value) -> std::string {
       o.pack = value;
       return "";
     }},
    {"--shard", 0, "I/N", "a value",
     "convert only the records of shard I of N (0 <= I < N), chosen\n"
     "by a hash of each record's path below its PATH",
     [](treeoptions& o, std::string_view value) -> std::string {
       o.shard = parseshard(value);
       if (!o.shard) return "--shard takes I/N with 0 <= I < N, not '" + std::string(value) + "'";
       return "";
     }},
    {"--memory", 0, "SIZE", "a value",
     "hold at most SIZE bytes of records and outputs at once\n"
     "(suffix K, M or G; default: half the memory available)",
     [](treeoptions& o, std::string_view value) -> std::string {
       const auto size = parsesize(value);
       if (!size)
         return "--memory takes bytes, or K, M or G of them (512M), not '" + std::string(value) +
                "'";
       o.memory = *size;
       return "";
     }},
    {"--help", 0, "", "", "show this text",
     [](treeoptions& o, std::string_view) -> std::string {
       o.help = true;
       return "";
     }},
    {"--version", 0, "", "", "show the version",
     [](treeoptions& o, std::string_view) -> std::string {
       o.version = true;
       return "";
     }},
}};

// Takes an option; gives how the usage and --help name it: its short name,
// else its long name.
std::string spelling(const optionspec& option) {
  if (option.shortname == 0) return std::string(option.name);
  return std::string{'-', option.shortname};
}

// Takes an option; gives its label in --help: its names and its value.
std::string label(const optionspec& option) {
  std::string text = option.shortname != 0 && !option.name.empty()
                         ? spelling(option) + ", " + std::string(option.name)
                         : spelling(option);
  if (!option.argument.empty()) text.append(" ").append(option.argument);
  return text;
}

// An option named by a word, and the value the word carries ("--into=DIR",
// "-jN"), if any.
struct matched {
  const optionspec* option = nullptr;
  std::string_view attached;
  bool hasattached = false;
};

// Takes a word of the command line that begins with '-' and is not "--";
// gives the option it names, or no option when it names none.
matched matchoption(std::string_view word) {
  for (const optionspec& option : options) {
    const bool takesvalue = !option.argument.empty();
    if (!option.name.empty()) {
      if (word == option.name) return {&option, "", false};
      if (takesvalue && word.starts_with(option.name) && word.size() > option.name.size() &&
          word[option.name.size()] == '=')
        return {&option, word.substr(option.name.size() + 1), true};
    }
    if (option.shortname != 0 && word[1] == option.shortname) {
      if (word.size() == 2) return {&option, "", false};
      if (takesvalue) return {&option, word.substr(2), true};
    }
  }
  return {};
}

}  // namespace

std::span<const optionspec> optiontable() { return options; }

std::optional<unsigned> parsejobs(std::string_view text) {
  const auto value = readdecimal(text);
  if (!value || *value == 0 || *value > 1024) return std::nullopt;
  return static_cast<unsigned>(*value);
}

std::optional<std::uint64_t> parsesize(std::string_view text) {
  unsigned shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K': shift = 10; break;
      case 'M': shift = 20; break;
      case 'G': shift = 30; break;
      default: break;
    }
  }
  if (shift != 0) text.remove_suffix(1);
  const auto value = readdecimal(text);
  if (!value || *value == 0 || *value > (std::numeric_limits<std::uint64_t>::max() >> shift))
    return std::nullopt;
  return *value << shift;
}

parsedoptions parseoptions(const std::vector<std::string_view>& words) {
  parsedoptions parsed;
  treeoptions& o = parsed.options;
  bool pathsonly = false;
  for (std::size_t at = 0; at < words.size(); ++at) {
    const std::string_view word = words[at];
    if (pathsonly || word.size() < 2 || word[0] != '-') {
      o.paths.emplace_back(word);
      continue;
    }
    if (word == "--") {
      pathsonly = true;
      continue;
    }
    const matched found = matchoption(word);
    if (found.option == nullptr) {
      parsed.error = "unknown option '" + std::string(word) +
                     "' (a PATH that begins with '-' goes after '--')";
      return parsed;
    }
    const optionspec& option = *found.option;
    std::optional<std::string_view> value;
    if (!option.argument.empty()) {
      if (found.hasattached)
        value = found.attached;
      else if (at + 1 < words.size())
        value = words[++at];
      // A short name takes even an empty word as its value, for its own
      // message; a long name's value may not be empty.
      if (!value || (word.starts_with("--") && value->empty())) {
        parsed.error = "option " + spelling(option) + " needs " + std::string(option.missing);
        return parsed;
      }
    }
    parsed.error = option.set(o, value.value_or(""));
    if (!parsed.error.empty()) return parsed;
  }
  if (!o.pack.empty() && !o.into.empty()) {
    parsed.error = "--pack and --into do not go together: --pack writes one FILE and no .csv files";
    return parsed;
  }
  if (o.paths.empty()) o.paths.emplace_back(".");
  return parsed;
}

std::string usagetext() {
  std::string text = "usage: ";
  text.append(program);
  for (const optionspec& option : options)
    if (!option.argument.empty())
      text.append(" [").append(spelling(option)).append(" ").append(option.argument).append("]");
  text.append("\n").append(std::string("usage: ").size() + program.size() + 1, ' ');
  text.append("[PATH...]\n");
  return text;
}

std::string helptext() {
  std::size_t widest = 0;
  for (const optionspec& option : options) widest = std::max(widest, label(option).size());
  // Two blanks before each label, two at least between it and its lines.
  const std::size_t column = 2 + widest + 2;
  std::string text = usagetext();
  text.append(description).append("\n");
  for (const optionspec& option : options) {
    std::string line = "  " + label(option);
    line.resize(column, ' ');
    text.append(line);
    for (std::size_t at = 0; at <= option.help.size();) {
      const std::size_t end = std::min(option.help.find('\n', at), option.help.size());
      if (at != 0) text.append(column, ' ');
      text.append(option.help.substr(at, end - at)).append("\n");
      at = end + 1;
    }
  }
  text.append("\n").append(statuses);
  return text;
}
