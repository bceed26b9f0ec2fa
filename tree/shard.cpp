/*
 * Hashes a path and takes it modulo the count, which must not be zero; parseshard refuses such a
 * count.
 */
#include "tree/shard.h"

#include "tree/decimal.h"

std::uint64_t pathhash(std::string_view path) {
  std::uint64_t hash = 14695981039346656037u;
  for (const char c : path) {
    // Without the cast, a signed char above 0x7F would sign-extend and change the hash's upper
    // bits too.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211u;
  }
  return hash;
}

std::uint64_t shardof(std::string_view relativepath, std::uint64_t count) {
  return pathhash(relativepath) % count;
}

std::optional<shardselection> parseshard(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto index = readdecimal(text.substr(0, slash));
  const auto count = readdecimal(text.substr(slash + 1));
  if (!index || !count || *count == 0 || *index >= *count) return std::nullopt;
  return shardselection{*index, *count};
}
