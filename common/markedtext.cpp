#include "common/markedtext.h"

#include <cstring>

std::size_t textend(std::span<const unsigned char> text) {
  if (text.empty()) return 0;
  // Loading puts the marker last and nowhere else; only a text that does
  // not end with it needs the search.
  if (text.back() == endmarker) return text.size() - 1;
  const void* hit = std::memchr(text.data(), endmarker, text.size());
  if (hit == nullptr) return text.size();
  return static_cast<std::size_t>(static_cast<const unsigned char*>(hit) -
                                  text.data());
}
