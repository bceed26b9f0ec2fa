#include "tree/report.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// Takes a count and a word; gives them with an s after the word unless the
// count is one.
std::string counted(std::uint64_t count, std::string_view word) {
  return withcommas(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

// Takes seconds; gives them with one decimal.
std::string tenths(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

}  // namespace

std::string escapepath(std::string_view path) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (byte < 0x20 || byte == 0x7f) {
      escaped += "\\x";
      escaped += hex[byte >> 4];
      escaped += hex[byte & 15];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string reportline(std::string_view path, const fileoutcome& result) {
  const outcomeinfo& about = describe(result.what);
  std::string line = escapepath(path);
  line += '\t';
  line += about.word;
  line += '\t';
  if (about.failure) line += describeerror(result.error);
  line += '\n';
  return line;
}

std::string messageline(std::string_view path, std::string_view outputpath,
                        const fileoutcome& result) {
  std::string reason;
  switch (result.what) {
    case outcome::converted:
    case outcome::unchanged: return "";
    case outcome::boardsize:
    case outcome::firstmove:
    case outcome::movelist: reason = describe(result.what).refusal; break;
    case outcome::unopened:
    case outcome::unreadable: reason = describeerror(result.error); break;
    case outcome::unwritten:
      reason = "could not write " + escapepath(outputpath) + ": " + std::strerror(result.error);
      break;
  }
  return escapepath(path) + ": " + reason + "\n";
}

std::string withcommas(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string grouped;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    if (k > 0 && (digits.size() - k) % 3 == 0) grouped += ',';
    grouped += digits[k];
  }
  return grouped;
}

std::string summaryline(const tally& c, double seconds, int stopsignal) {
  // Each heading sums the counts of the outcomes under it, in the table's
  // order, and names those that have words of their own in parentheses.
  std::uint64_t all = 0;
  std::string groups;
  for (std::size_t k = 0; k < outcomecount;) {
    const std::string_view heading = describe(static_cast<outcome>(k)).heading;
    std::uint64_t sum = 0;
    std::string parts;
    for (; k < outcomecount && describe(static_cast<outcome>(k)).heading == heading; ++k) {
      const auto what = static_cast<outcome>(k);
      if (countslot(what) != k) continue;
      sum += c.records[k];
      if (const std::string_view words = describe(what).summary; !words.empty())
        parts += (parts.empty() ? "" : ", ") + withcommas(c.records[k]) + " " + std::string(words);
    }
    all += sum;
    groups += (groups.empty() ? "" : ", ") + withcommas(sum) + " " + std::string(heading);
    if (!parts.empty()) groups += " (" + parts + ")";
  }
  std::string line = c.games ? counted(all, "game") + " from " + counted(c.examined, "record")
                             : counted(all, "record");
  line += ": " + groups;
  if (c.unsearched > 0) line += ", " + counted(c.unsearched, "folder") + " not searched";
  if (c.several > 0)
    line += "; " + counted(c.several, "record") + " held several games (--pack converts them all)";
  line += "; " + tenths(seconds) + " s";
  if (stopsignal != 0)
    line += std::string("; stopped by ") + (stopsignal == SIGINT ? "SIGINT" : "SIGTERM");
  line += '\n';
  return line;
}

std::string progressline(std::uint64_t done, std::uint64_t found, double seconds) {
  const auto rate = seconds > 0 ? static_cast<std::uint64_t>(static_cast<double>(done) / seconds)
                                : std::uint64_t{0};
  return withcommas(done) + " done, " + withcommas(found) + " found, " + withcommas(rate) +
         " a second, " + tenths(seconds) + " s";
}
