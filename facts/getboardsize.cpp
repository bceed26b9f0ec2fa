#include "facts/getboardsize.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <string_view>

#include "common/bytevector.h"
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

// Takes a marked text and its end; gives the index of its first "SZ[", or
// end when it has none: sixteen places at a time while the two bytes after
// the last of them lie before the end, then one at a time.
std::size_t findsize(std::span<const unsigned char> text, std::size_t end) {
  const unsigned char* s = text.data();
  std::size_t i = 0;
  for (; i + 18 <= end; i += 16) {
    const unsigned hits = lanebits((loadblock(s + i) == 'S') & (loadblock(s + i + 1) == 'Z') &
                                   (loadblock(s + i + 2) == '['));
    if (hits != 0) return i + static_cast<unsigned>(std::countr_zero(hits));
  }
  for (; i < end; ++i)
    if (matchat(text, end, i, "SZ[")) return i;
  return end;
}

}  // namespace

int getboardsize(std::span<const unsigned char> text, int nosize) {
  const std::size_t end = textend(text);
  const std::size_t at = findsize(text, end);
  if (at == end) return nosize;
  const std::size_t v = at + 3;
  if (v >= end) return 0;
  // One character when a ']' follows it, else two; never past the end.
  const std::size_t len = byteat(text, end, v + 1) == ']' ? 1 : std::min<std::size_t>(2, end - v);
  const std::string_view all(reinterpret_cast<const char*>(text.data()), end);
  switch (readnumber(all.substr(v, len))) {
    case 9: return 1;
    case 13: return 2;
    case 19: return 3;
    default: return 0;
  }
}
