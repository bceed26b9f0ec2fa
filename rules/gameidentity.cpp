/*
 * Boils a game down to a 64-bit hash and orders two games by the same fields, so games that
 * compare equal hash alike, while a shared hash still needs the comparison to settle it.
 */
#include "rules/gameidentity.h"

#include <algorithm>
#include <compare>
#include <span>

namespace {

constexpr std::uint64_t fnvbasis = 0xcbf29ce484222325u;
constexpr std::uint64_t fnvprime = 0x100000001b3u;

// Takes a running hash and bytes; gives the hash with them.
std::uint64_t hashbytes(std::uint64_t hash, std::span<const unsigned char> bytes) {
  for (const unsigned char byte : bytes) hash = (hash ^ byte) * fnvprime;
  return hash;
}

}  // namespace

std::uint64_t hashgame(const gamerecord& game) {
  const unsigned char head[2] = {static_cast<unsigned char>(game.lines),
                                 static_cast<unsigned char>(game.first)};
  // Without it, a lone stone AA would feed the same bytes whether Black's or White's; replayable
  // points use 'A' to 'Y' and a pass 255, so neither contains 0xFE.
  constexpr unsigned char divider[1] = {0xFE};
  std::uint64_t hash = hashbytes(fnvbasis, head);
  hash = hashbytes(hash, game.black);
  hash = hashbytes(hash, divider);
  hash = hashbytes(hash, game.white);
  hash = hashbytes(hash, divider);
  return hashbytes(hash, game.moves);
}

int comparegames(const gamerecord& a, const gamerecord& b) {
  if (a.lines != b.lines) return a.lines < b.lines ? -1 : 1;
  if (a.first != b.first) return a.first < b.first ? -1 : 1;
  for (const auto list : {&gamerecord::black, &gamerecord::white, &gamerecord::moves}) {
    const auto x = a.*list, y = b.*list;
    // Bytes compare unsigned, and a list that is a prefix of the other comes first: AA against
    // AAAB gives -1.
    const auto order =
        std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
    if (order != 0) return order < 0 ? -1 : 1;
  }
  return 0;
}
