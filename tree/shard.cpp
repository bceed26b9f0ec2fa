#include "tree/shard.h"

#include <charconv>

std::uint64_t pathhash(std::string_view path) {
  std::uint64_t hash = 14695981039346656037u;
  for (const char c : path) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211u;
  }
  return hash;
}

std::uint64_t shardof(std::string_view relativepath, std::uint64_t count) {
  return pathhash(relativepath) % count;
}

namespace {

// Takes a text; gives its value when it is one or more decimal digits that
// fit in 64 bits, else nothing (no sign, blank or other byte).
std::optional<std::uint64_t> readdigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<shardspec> parseshard(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto index = readdigits(text.substr(0, slash));
  const auto count = readdigits(text.substr(slash + 1));
  if (!index || !count || *count == 0 || *index >= *count) return std::nullopt;
  return shardspec{*index, *count};
}
