#include "facts/getboardsize.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "common/markedtext.h"

namespace {

// Takes at most two characters; gives their value read the way atoi reads:
// leading white space, an optional sign, digits up to the first non-digit.
int readnumber(std::string_view v) {
  std::size_t k = 0;
  while (k < v.size() && iswhite(static_cast<unsigned char>(v[k]))) ++k;
  bool negative = false;
  if (k < v.size() && (v[k] == '+' || v[k] == '-')) negative = v[k++] == '-';
  int n = 0;
  while (k < v.size() && v[k] >= '0' && v[k] <= '9') n = n * 10 + (v[k++] - '0');
  return negative ? -n : n;
}

}  // namespace

int getboardsize(std::span<const unsigned char> text, int nosize) {
  const std::size_t end = textend(text);
  constexpr std::string_view key = "SZ[";
  const std::string_view all(reinterpret_cast<const char*>(text.data()), end);
  const std::size_t at = all.find(key);
  if (at == std::string_view::npos) return nosize;
  const std::size_t v = at + key.size();
  if (v >= end) return 0;
  // One character when a ']' follows it, else two; never past the end.
  const std::size_t len = byteat(text, end, v + 1) == ']' ? 1 : std::min<std::size_t>(2, end - v);
  switch (readnumber(all.substr(v, len))) {
    case 9: return 1;
    case 13: return 2;
    case 19: return 3;
    default: return 0;
  }
}
