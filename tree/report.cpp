/*
 * Turns outcomes, counts and paths into the lines a user reads. reportline makes a tab-separated
 * row, messageline and failureline make messages through makemessage, and summaryline and
 * progressline make the totals. Text that comes from outside, such as a path, goes through
 * escapepath exactly once, which relies on utf8length to tell whole characters from stray bytes.
 * The functions share no state: each builds and returns its own string.
 */
#include "tree/report.h"

#include <charconv>
#include <csignal>
#include <cstring>

namespace {

// Takes a count and a word; gives them with an s after the word unless the
// count is one.
std::string counted(std::uint64_t count, std::string_view word) {
  return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

// Takes seconds; gives them with one decimal, a dot before it whatever the
// locale.
std::string tenths(double seconds) {
  char text[32];
  // to_chars ignores the locale, unlike printf. A tie that is exact in binary goes to the even
  // digit, so 1.25 gives 1.2; a number too long for the buffer gives a question mark.
  const auto written =
      std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 1);
  return written.ec == std::errc() ? std::string(text, written.ptr) : std::string("?");
}

// Takes a text and a position in it; gives how many bytes of valid UTF-8
// begin there (1 to 4), or 0 when the byte there does not begin one: no
// overlong form, no surrogate, nothing above U+10FFFF.
std::size_t utf8length(std::string_view text, std::size_t at) {
  // Reads past the end as 0, which lies outside every continuation range, so a sequence cut short
  // by the end of the text fails the checks below without touching memory beyond it.
  const auto byte = [&](std::size_t k) {
    return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
  };
  const unsigned lead = byte(0);
  // Control characters count as valid here too; escapepath sorts them out itself.
  if (lead < 0x80) return 1;
  // The range the second byte must lie in, and how many bytes in all.
  unsigned low = 0x80, high = 0xbf;
  std::size_t length = 0;
  // 0xc0 and 0xc1 could only begin overlong forms of ASCII, so the leads start at 0xc2.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    // After 0xe0, a second byte below 0xa0 would spell a character under U+0800, which fits in two
    // bytes; after 0xed, one above 0x9f would spell a surrogate.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    // After 0xf0, four bytes are needed only from U+10000 on, hence 0x90; after 0xf4, 0x8f is the
    // last second byte that stays within U+10FFFF.
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (byte(k) < 0x80 || byte(k) > 0xbf) return 0;
  return length;
}

}  // namespace

std::string escapepath(std::string_view path) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(path.size());
  const auto writebyte = [&](char c) {
    const auto byte = static_cast<unsigned char>(c);
    escaped += "\\x";
    escaped += hex[byte >> 4];
    escaped += hex[byte & 15];
  };
  for (std::size_t at = 0; at < path.size();) {
    const char c = path[at];
    const auto byte = static_cast<unsigned char>(c);
    const std::size_t length = utf8length(path, at);
    // Doubling the backslash keeps escapes unambiguous: a name that really holds \x41 comes out as
    // \\x41, not as something that reads back as the letter A.
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (length == 0 || byte < 0x20 || byte == 0x7f) {
      writebyte(c);
    } else if (byte == 0xc2 && static_cast<unsigned char>(path[at + 1]) < 0xa0) {
      // A C1 control character: both its bytes.
      writebyte(path[at]);
      // The length is 2 in this branch, so the second byte exists. From 0xa0 on, as in the
      // no-break space c2 a0, the character is kept.
      writebyte(path[at + 1]);
    } else {
      escaped.append(path.substr(at, length));
    }
    // A bad byte moves on by one only, so what follows is judged afresh: e2 82 x becomes
    // \xe2\x82x, with the x kept.
    at += length == 0 ? 1 : length;
  }
  return escaped;
}

std::string makemessage(std::string_view text) { return "sgfnum-tree: " + escapepath(text) + "\n"; }

std::string reportline(std::string_view path, std::string_view outputpath,
                       const fileoutcome& result, std::string_view findings) {
  const std::string_view reason = result.reason;
  const outcomeinfo& about = describe(result.what);
  std::string line = escapepath(path);
  // The tabs are written even beside an empty field, so the columns stay in place; a tab inside a
  // path has become \t and cannot split a field.
  line += '\t';
  line += about.word;
  line += '\t';
  if (about.failure)
    line += reason.empty() ? describeerror(result.error) : escapepath(reason);
  else
    line += escapepath(findings);
  line += '\t';
  if (result.what == outcome::converted || result.what == outcome::unchanged)
    line += escapepath(outputpath);
  line += '\n';
  return line;
}

std::string failureline(std::string_view path, std::string_view reason) {
  // Passes both texts raw, since makemessage escapes them; escaping here as well would double
  // every backslash twice.
  return makemessage(std::string(path) + ": " + std::string(reason));
}

std::string messageline(std::string_view path, std::string_view outputpath,
                        const fileoutcome& result) {
  const std::string_view given = result.reason;
  // The result's own reason goes before the errno text, but only for an outcome marked as a
  // failure.
  if (!given.empty() && describe(result.what).failure) return failureline(path, given);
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
      reason = "could not write " + std::string(outputpath) + ": " + std::strerror(result.error);
      break;
  }
  return makemessage(std::string(path) + ": " + reason);
}

std::string withcommas(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string grouped;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    // Counts the digits still to come: in 812345, three remain at k = 3, so the comma goes before
    // the second 3-digit group.
    if (k > 0 && (digits.size() - k) % 3 == 0) grouped += ',';
    grouped += digits[k];
  }
  return grouped;
}

std::string summaryline(const tally& c, double seconds, int stopsignal) {
  // Each heading, in the order it first appears in the table, sums the
  // counts of the outcomes under it wherever they stand, and names those that
  // have words of their own in parentheses.
  std::uint64_t all = 0;
  std::string groups;
  for (std::size_t first = 0; first < outcomecount; ++first) {
    const std::string_view heading = describe(static_cast<outcome>(first)).heading;
    bool seen = false;
    for (std::size_t k = 0; k < first && !seen; ++k)
      seen = describe(static_cast<outcome>(k)).heading == heading;
    // The heading was summed in full at its first outcome, so a second pass would count it twice.
    if (seen) continue;
    std::uint64_t sum = 0;
    std::string parts;
    for (std::size_t k = first; k < outcomecount; ++k) {
      const auto what = static_cast<outcome>(k);
      // An outcome that shares another's slot, as unopened shares that of unreadable, is passed
      // over so that the slot is added once.
      if (describe(what).heading != heading || countslot(what) != k) continue;
      sum += c.records[k];
      if (const std::string_view words = describe(what).summary; !words.empty())
        parts +=
            (parts.empty() ? "" : ", ") + std::to_string(c.records[k]) + " " + std::string(words);
    }
    all += sum;
    groups += (groups.empty() ? "" : ", ") + std::to_string(sum) + " " + std::string(heading);
    if (!parts.empty()) groups += " (" + parts + ")";
  }
  // The total is known only now, which is why the groups were built first and the line is begun
  // after them.
  std::string line = c.games ? counted(all, "game") + " from " + counted(c.examined, "record")
                             : counted(all, "record");
  line += ": " + groups;
  if (c.unsearched > 0) line += ", " + counted(c.unsearched, "folder") + " not searched";
  if (c.unreadarchives > 0) line += ", " + counted(c.unreadarchives, "archive") + " not read whole";
  // With --pack these two stand even at zero, while the folders, archives and cut games are named
  // only when there are some.
  if (c.games)
    line += ", " + std::to_string(c.illegal) + " with an illegal move, " +
            counted(c.duplicates, "duplicate");
  if (c.games && c.cut > 0) line += ", " + std::to_string(c.cut) + " cut at 0xFF";
  if (c.several > 0)
    line += "; " + counted(c.several, "record") + " held several games (--pack converts them all)";
  line += "; " + tenths(seconds) + " s";
  // The signal must be 0 or one of these three, as whatever is neither SIGINT nor SIGTERM is
  // written as SIGHUP.
  if (stopsignal != 0)
    line += std::string("; stopped by ") + (stopsignal == SIGINT    ? "SIGINT"
                                            : stopsignal == SIGTERM ? "SIGTERM"
                                                                    : "SIGHUP");
  line += '\n';
  return line;
}

std::string progressline(std::uint64_t done, std::uint64_t found, double seconds) {
  // No time passed gives a rate of 0 instead of a division by zero. The cast drops the fraction:
  // 12345 done in 2 seconds make 6172.
  const auto rate = seconds > 0 ? static_cast<std::uint64_t>(static_cast<double>(done) / seconds)
                                : std::uint64_t{0};
  return withcommas(done) + " done, " + withcommas(found) + " found, " + withcommas(rate) +
         " a second, " + tenths(seconds) + " s";
}
