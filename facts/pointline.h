#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

// Most bytes a point line can take: two three-digit codes and CR LF.
inline constexpr std::size_t maxpointline = 8;

// The two digits of every number from 0 to 99, "00" to "99".
inline constexpr auto digitpairs = [] {
  std::array<char, 200> pairs{};
  for (int k = 0; k < 100; ++k) {
    pairs[static_cast<std::size_t>(2 * k)] = static_cast<char>('0' + k / 10);
    pairs[static_cast<std::size_t>(2 * k + 1)] = static_cast<char>('0' + k % 10);
  }
  return pairs;
}();

// Takes a place with room for maxpointline bytes and a point's two coordinate
// bytes; writes a point line whose codes are not both of two digits there and
// gives its length. The slow side of putpointline.
std::size_t putoddpointline(char* at, unsigned char first, unsigned char second);

// Takes a place with room for maxpointline bytes and a point's two coordinate
// bytes; writes the point line there (each byte's code in unsigned decimal,
// then CR LF: "6868\r\n" for DD) and gives its length. Inline, since the
// move list calls it once a move.
inline std::size_t putpointline(char* at, unsigned char first, unsigned char second) {
  if (first >= 10 && first < 100 && second >= 10 && second < 100) {
    std::memcpy(at, &digitpairs[2u * first], 2);
    std::memcpy(at + 2, &digitpairs[2u * second], 2);
    at[4] = '\r';
    at[5] = '\n';
    return 6;
  }
  return putoddpointline(at, first, second);
}

// Takes an output string and a point's two coordinate bytes; appends the
// point line.
void appendpointline(std::string& out, unsigned char first, unsigned char second);
