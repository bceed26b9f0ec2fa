#include "facts/getroot.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string_view>
#include <system_error>

#include "common/markedtext.h"
#include "facts/rootnode.h"

namespace {

// Takes a value's bytes; gives them without the white space around them.
std::string_view trimmed(std::string_view value) {
  std::size_t from = 0;
  std::size_t to = value.size();
  while (from < to && iswhite(static_cast<unsigned char>(value[from]))) ++from;
  while (to > from && iswhite(static_cast<unsigned char>(value[to - 1]))) --to;
  return value.substr(from, to - from);
}

constexpr bool isdigit(char c) { return c >= '0' && c <= '9'; }

// Takes a value; gives it as a float when it is a decimal number (a sign,
// digits, a point and digits, with a digit at least on one side of the
// point) that a float can hold, else NaN.
float decimalvalue(std::string_view value) {
  constexpr float none = std::numeric_limits<float>::quiet_NaN();
  if (!value.empty() && value[0] == '+') value.remove_prefix(1);
  std::size_t k = !value.empty() && value[0] == '-' ? 1 : 0;
  std::size_t digits = 0;
  for (; k < value.size() && isdigit(value[k]); ++k) ++digits;
  if (k < value.size() && value[k] == '.')
    for (++k; k < value.size() && isdigit(value[k]); ++k) ++digits;
  if (digits == 0 || k != value.size()) return none;
  float number = 0;
  const auto [end, error] =
      std::from_chars(value.data(), value.data() + value.size(), number, std::chars_format::fixed);
  return error == std::errc{} && end == value.data() + value.size() ? number : none;
}

// Takes a value; gives it as an integer when it is one (a sign and digits)
// from -128 to 127, else 0.
std::int8_t smallinteger(std::string_view value) {
  bool negative = false;
  if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
    negative = value[0] == '-';
    value.remove_prefix(1);
  }
  if (value.empty()) return 0;
  int number = 0;
  for (const char c : value) {
    if (!isdigit(c)) return 0;
    number = number * 10 + (c - '0');
    if (number > 128) return 0;
  }
  if (negative) number = -number;
  return number > 127 ? 0 : static_cast<std::int8_t>(number);
}

// Takes a result value and the facts to fill; sets the winner, how and the
// margin.
void readresult(std::string_view value, rootfacts& facts) {
  if (value == "0" || value == "DRAW") {
    facts.winner = 3;
    return;
  }
  if (value == "VOID") {
    facts.winner = 4;
    return;
  }
  if (value.size() < 2 || value[1] != '+' || (value[0] != 'B' && value[0] != 'W')) return;
  facts.winner = value[0] == 'B' ? 1 : 2;
  const std::string_view how = value.substr(2);
  if (how == "R" || how == "RESIGN") {
    facts.winby = 2;
  } else if (how == "T" || how == "TIME") {
    facts.winby = 3;
  } else if (how == "F" || how == "FORFEIT") {
    facts.winby = 4;
  } else if (const float points = decimalvalue(how); !std::isnan(points)) {
    facts.winby = 1;
    facts.margin = points;
  }
}

}  // namespace

rootfacts getroot(std::span<const unsigned char> text) {
  rootfacts facts;
  bool seenkomi = false;
  bool seenhandicap = false;
  bool seenresult = false;
  forrootproperties(
      text, textend(text), [&](std::string_view id, std::size_t open, std::size_t close) {
        const std::string_view value = trimmed(
            std::string_view(reinterpret_cast<const char*>(&text[open + 1]), close - open - 1));
        if (id == "KM" && !seenkomi) {
          seenkomi = true;
          facts.komi = decimalvalue(value);
        } else if (id == "HA" && !seenhandicap) {
          seenhandicap = true;
          facts.handicap = smallinteger(value);
        } else if (id == "RE" && !seenresult) {
          seenresult = true;
          readresult(value, facts);
        }
      });
  return facts;
}
