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

std::string_view outcomeword(outcome what) {
  switch (what) {
    case outcome::converted: return "converted";
    case outcome::unchanged: return "unchanged";
    case outcome::boardsize: return "boardsize";
    case outcome::firstmove: return "firstmove";
    case outcome::movelist: return "movelist";
    case outcome::unopened:
    case outcome::unreadable: return "unreadable";
    case outcome::unwritten: return "unwritten";
  }
  return "unreadable";
}

std::string reportline(std::string_view path, const fileoutcome& result) {
  std::string line = escapepath(path);
  line += '\t';
  line += outcomeword(result.what);
  line += '\t';
  if (result.what == outcome::unopened || result.what == outcome::unreadable ||
      result.what == outcome::unwritten)
    line += std::strerror(result.error);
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
    case outcome::movelist: reason = refusaltext(result.what); break;
    case outcome::unopened:
    case outcome::unreadable: reason = std::strerror(result.error); break;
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
  const std::uint64_t refused = c.boardsize + c.firstmove + c.movelist;
  const std::uint64_t all = c.converted + c.unchanged + refused + c.unreadable + c.unwritten;
  std::string line = counted(all, "record") + ": " + withcommas(c.converted + c.unchanged) +
                     " converted (" + withcommas(c.unchanged) + " unchanged), " +
                     withcommas(refused) + " refused (" + withcommas(c.boardsize) +
                     " board size, " + withcommas(c.firstmove) + " first move, " +
                     withcommas(c.movelist) + " move list), " + withcommas(c.unreadable) +
                     " unreadable, " + withcommas(c.unwritten) + " not written";
  if (c.unsearched > 0) line += ", " + counted(c.unsearched, "folder") + " not searched";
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
