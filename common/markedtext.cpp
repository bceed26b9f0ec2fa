#include "common/markedtext.h"

std::size_t textend(std::span<const unsigned char> text) {
  if (text.empty()) return 0;
  // Loading puts the marker last and nowhere else; only a text that does
  // not end with it needs the search.
  if (text.back() == endmarker) return text.size() - 1;
  return findbyte(text, 0, text.size(), endmarker);
}
