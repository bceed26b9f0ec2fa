#include "tree/options.h"

#include "tree/budget.h"
#include "tree/decimal.h"

const char usageline[] =
    "usage: sgfnum-tree [-j N] [--into DIR] [--report FILE] [--shard I/N] [--memory SIZE]\n"
    "                   [PATH...]\n";

const char helptext[] =
    "usage: sgfnum-tree [-j N] [--into DIR] [--report FILE] [--shard I/N] [--memory SIZE]\n"
    "                   [PATH...]\n"
    "Converts every record (a file whose name ends in .sgf, in any case) below\n"
    "each PATH (default: the current folder) into a .csv file, on several threads.\n"
    "\n"
    "  -j N           N worker threads (default: the processors this process may use)\n"
    "  --into DIR     write the outputs under DIR, as cp -r places the folders,\n"
    "                 instead of beside the records\n"
    "  --report FILE  write a tab-separated line per record: path, outcome, detail\n"
    "  --shard I/N    convert only the records of shard I of N (0 <= I < N), chosen\n"
    "                 by a hash of each record's path below its PATH\n"
    "  --memory SIZE  hold at most SIZE bytes of records and outputs at once\n"
    "                 (suffix K, M or G; default: half the memory available)\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 when every record was examined and every output written or\n"
    "left unchanged (refused records included), 1 when a record could not be\n"
    "read, an output not written or a folder not searched, 2 for a usage error,\n"
    "130 or 143 when stopped by SIGINT or SIGTERM.\n";

std::optional<unsigned> parsejobs(std::string_view text) {
  const auto value = readdecimal(text);
  if (!value || *value == 0 || *value > 1024) return std::nullopt;
  return static_cast<unsigned>(*value);
}

namespace {

// Takes an option's name, the words and where the option stands, and whether
// its value was attached ("--into=DIR", "-jN"); gives its value, moving past
// a value that was the next word, or nothing when there is none.
std::optional<std::string_view> valueof(const std::vector<std::string_view>& words, std::size_t& at,
                                        std::string_view attached, bool hasattached) {
  if (hasattached) return attached;
  if (at + 1 >= words.size()) return std::nullopt;
  return words[++at];
}

}  // namespace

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
    if (word == "--help") {
      o.help = true;
      continue;
    }
    if (word == "--version") {
      o.version = true;
      continue;
    }
    if (word.starts_with("-j")) {
      const auto value = valueof(words, at, word.substr(2), word.size() > 2);
      if (!value) {
        parsed.error = "option -j needs a number";
        return parsed;
      }
      const auto jobs = parsejobs(*value);
      if (!jobs) {
        parsed.error = "-j takes a number from 1 to 1024, not '" + std::string(*value) + "'";
        return parsed;
      }
      o.jobs = *jobs;
      continue;
    }
    std::string_view name;
    for (const std::string_view known : {"--into", "--report", "--shard", "--memory"})
      if (word == known ||
          (word.starts_with(known) && word.size() > known.size() && word[known.size()] == '='))
        name = known;
    if (name.empty()) {
      parsed.error = "unknown option '" + std::string(word) +
                     "' (a PATH that begins with '-' goes after '--')";
      return parsed;
    }
    const bool attached = word.size() > name.size();
    const auto value = valueof(words, at, word.substr(attached ? name.size() + 1 : 0), attached);
    if (!value || value->empty()) {
      parsed.error = "option " + std::string(name) +
                     (name == "--into" || name == "--report" ? " needs a name" : " needs a value");
      return parsed;
    }
    if (name == "--into") {
      o.into = *value;
    } else if (name == "--report") {
      o.report = *value;
    } else if (name == "--shard") {
      const auto shard = parseshard(*value);
      if (!shard) {
        parsed.error = "--shard takes I/N with 0 <= I < N, not '" + std::string(*value) + "'";
        return parsed;
      }
      o.shard = shard;
    } else {
      const auto size = parsesize(*value);
      if (!size) {
        parsed.error =
            "--memory takes bytes, or K, M or G of them (512M), not '" + std::string(*value) + "'";
        return parsed;
      }
      o.memory = *size;
    }
  }
  if (o.paths.empty()) o.paths.emplace_back(".");
  return parsed;
}
