#include "tree/decimal.h"

#include <charconv>

std::optional<std::uint64_t> readdecimal(std::string_view text) {
  // from_chars takes no sign for an unsigned type; all that is left is to
  // see that it took the whole text.
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}
