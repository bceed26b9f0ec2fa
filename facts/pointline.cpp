#include "facts/pointline.h"

#include <array>
#include <cstring>

namespace {

// Takes a place and a byte; writes its code in unsigned decimal there and
// gives the number of digits (1 to 3).
std::size_t putcode(char* at, unsigned char c) {
  std::size_t n = 0;
  if (c >= 100) at[n++] = static_cast<char>('0' + c / 100);
  if (c >= 10) at[n++] = static_cast<char>('0' + c / 10 % 10);
  at[n++] = static_cast<char>('0' + c % 10);
  return n;
}

// The two digits of every number from 0 to 99, "00" to "99".
constexpr auto digitpairs = [] {
  std::array<char, 200> pairs{};
  for (int k = 0; k < 100; ++k) {
    pairs[static_cast<std::size_t>(2 * k)] = static_cast<char>('0' + k / 10);
    pairs[static_cast<std::size_t>(2 * k + 1)] = static_cast<char>('0' + k % 10);
  }
  return pairs;
}();

}  // namespace

std::size_t putpointline(char* at, unsigned char first, unsigned char second) {
  // Letters, and every other code of two digits, by table.
  if (first >= 10 && first < 100 && second >= 10 && second < 100) {
    std::memcpy(at, &digitpairs[2u * first], 2);
    std::memcpy(at + 2, &digitpairs[2u * second], 2);
    at[4] = '\r';
    at[5] = '\n';
    return 6;
  }
  std::size_t n = putcode(at, first);
  n += putcode(at + n, second);
  at[n++] = '\r';
  at[n++] = '\n';
  return n;
}

void appendpointline(std::string& out, unsigned char first, unsigned char second) {
  char line[maxpointline];
  out.append(line, putpointline(line, first, second));
}
