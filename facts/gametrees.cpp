#include "facts/gametrees.h"

#include <array>
#include <cstdint>

#include "common/markedtext.h"

namespace {

// What a byte does to the scan: outside values only '(', ')' and '[' count,
// inside them only ']' and '\', and the end marker ends both.
enum : std::uint8_t { plain, opens, closes, valuestarts, valueends, escapes, stops };

constexpr auto outsideclass = [] {
  std::array<std::uint8_t, 256> table{};
  table['('] = opens;
  table[')'] = closes;
  table['['] = valuestarts;
  table[endmarker] = stops;
  return table;
}();

constexpr auto insideclass = [] {
  std::array<std::uint8_t, 256> table{};
  table[']'] = valueends;
  table['\\'] = escapes;
  table[endmarker] = stops;
  return table;
}();

// Takes bytes, where to note the trees (or nullptr) and how many trees to
// look for; scans until the end, the first 0xFF or the opening of that many
// trees. Gives the trees seen (an open last one counted) and where the scan
// ended.
std::size_t scantrees(std::span<const unsigned char> text, std::vector<byterange>* trees,
                      std::size_t most, std::size_t& end) {
  const std::size_t size = text.size();
  std::size_t count = 0;
  std::size_t depth = 0;
  std::size_t open = 0;
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t kind = outsideclass[text[i]];
    if (kind == plain) {
      ++i;
    } else if (kind == opens) {
      if (depth++ == 0) {
        open = i;
        if (++count == most) break;
      }
      ++i;
    } else if (kind == closes) {
      // A ')' at depth 0 closes nothing and is passed by.
      if (depth > 0 && --depth == 0 && trees != nullptr) trees->push_back({open, i + 1 - open});
      ++i;
    } else if (kind == valuestarts) {
      ++i;
      while (i < size) {
        const std::uint8_t inside = insideclass[text[i]];
        if (inside == plain) {
          ++i;
        } else if (inside == escapes) {
          // The escaped byte is passed by, unless it is the end marker.
          i += i + 1 < size && text[i + 1] != endmarker ? 2u : 1u;
        } else {
          break;
        }
      }
      if (i < size && text[i] == ']') ++i;
    } else {
      break;
    }
  }
  end = i;
  if (depth > 0 && trees != nullptr) trees->push_back({open, end - open});
  return count;
}

}  // namespace

std::vector<byterange> getgametrees(std::span<const unsigned char> text) {
  std::vector<byterange> trees;
  std::size_t end = 0;
  if (scantrees(text, &trees, text.size() + 1, end) < 2) return {{0, end}};
  return trees;
}

bool isseveralgames(std::span<const unsigned char> text) {
  std::size_t end = 0;
  return scantrees(text, nullptr, 2, end) == 2;
}
