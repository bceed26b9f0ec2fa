#include "facts/gametrees.h"

#include <bit>

#include "common/bytevector.h"
#include "common/markedtext.h"

namespace {

// The scan of a text: where it is, how deep, whether inside a value, and the
// trees seen.
struct treescan {
  std::span<const unsigned char> text;
  std::vector<byterange>* trees;  // where to note the trees, or nullptr
  std::size_t most;               // stop at the opening of this many trees
  std::size_t closed;             // or once trees holds this many
  bool whole;                     // 0xFF is a byte like any other
  std::size_t at = 0;             // the next byte that may matter
  std::size_t count = 0;
  std::size_t depth = 0;
  std::size_t open = 0;  // where the tree open at depth 0 began
  bool inside = false;   // inside a property value

  // Takes the position (at or after `at`) of a byte that may matter: '(',
  // ')', '[' outside values, ']' and '\' inside them, the end marker
  // anywhere (unless whole); takes it into account. Gives false when the
  // scan ends there.
  bool step(std::size_t k) {
    const unsigned char b = text[k];
    at = k + 1;
    if (b == endmarker && !whole) {
      at = k;
      return false;
    }
    if (inside) {
      if (b == ']') {
        inside = false;
      } else if (b == '\\') {
        // The escaped byte is passed by, unless it is the end marker.
        if (k + 1 < text.size() && (whole || text[k + 1] != endmarker)) at = k + 2;
      }
      return true;
    }
    if (b == '(') {
      if (depth++ == 0) {
        open = k;
        if (++count == most) {
          at = k;
          return false;
        }
      }
    } else if (b == ')') {
      // A ')' at depth 0 closes nothing and is passed by.
      if (depth > 0 && --depth == 0 && trees != nullptr) {
        trees->push_back({open, k + 1 - open});
        if (trees->size() == closed) return false;
      }
    } else if (b == '[') {
      inside = true;
    }
    return true;
  }

  // Takes where some bytes start and the bits of those that may matter (bit
  // k for the byte at base + k); steps at each in turn. Gives false when the
  // scan ends at one.
  bool stepthrough(std::size_t base, std::uint32_t bits) {
    for (; bits != 0; bits &= bits - 1) {
      const std::size_t k = base + static_cast<std::size_t>(std::countr_zero(bits));
      // A byte escaped by the one before it is passed by.
      if (k >= at && !step(k)) return false;
    }
    return true;
  }
};

// Takes a byte; true when it may matter to the scan in or out of values.
bool maymatter(unsigned char b) {
  return b == '(' || b == ')' || b == '[' || b == ']' || b == '\\' || b == endmarker;
}

// Takes bytes, whether they are whole, where to note the trees (or
// nullptr), how many trees to look for, how many to note at most and where
// to start (outside any tree and value); scans until the end, the first 0xFF
// (unless whole), the opening of that many trees or the closing of the last
// one to note. Gives the trees seen (an open last one counted) and
// where the scan ended. Sixteen bytes at a time: only the bytes that may matter are looked at one
// by one.
std::size_t scantrees(std::span<const unsigned char> text, bool whole,
                      std::vector<byterange>* trees, std::size_t most, std::size_t& end,
                      std::size_t closed = 0, std::size_t from = 0) {
  treescan scan{text, trees, most, closed, whole, from};
  const std::size_t size = text.size();
  // Whole, a 0xFF is passed by as any other byte: '(' is looked for anyway.
  const unsigned char stop = whole ? '(' : endmarker;
  bool going = true;
  // Thirty-two bytes at a time where none is a backslash (or the end marker,
  // unless whole): there a '[' always leaves the scan inside a value and a
  // ']' outside, whatever it was in before, so the last of them before a
  // '(' or ')' tells whether that one counts, and the last in the bytes
  // where the scan is after them. Only the '(' and ')' outside values are
  // looked at one by one. Bytes with a backslash are scanned one by one.
  while (going && scan.at + 32 <= size) {
    const std::size_t base = scan.at;
    const block16 low = loadblock(text.data() + base);
    const block16 high = loadblock(text.data() + base + 16);
    const auto bitsof = [&](auto lanes) {
      return lanebits(std::bit_cast<block16>(lanes(low))) |
             lanebits(std::bit_cast<block16>(lanes(high))) << 16;
    };
    const std::uint32_t special =
        bitsof([whole](block16 v) { return whole ? (v == '\\') : (v == '\\') | (v == endmarker); });
    if (special != 0) {
      going = scan.stepthrough(base, bitsof([stop](block16 v) {
                                 return (v == '(') | (v == ')') | (v == '[') | (v == ']') |
                                        (v == '\\') | (v == stop);
                               }));
      if (going && scan.at < base + 32) scan.at = base + 32;
      continue;
    }
    const std::uint32_t opens = bitsof([](block16 v) { return v == '['; });
    const std::uint32_t brackets = opens | bitsof([](block16 v) { return v == ']'; });
    std::uint32_t parens = bitsof([](block16 v) { return (v == '(') | (v == ')'); });
    // Takes the brackets before some byte; gives whether the scan is inside
    // a value there.
    const bool entered = scan.inside;
    const auto insideafter = [&](std::uint32_t before) {
      return before == 0 ? entered : ((opens >> (31 - std::countl_zero(before))) & 1) != 0;
    };
    while (parens != 0) {
      const auto p = static_cast<unsigned>(std::countr_zero(parens));
      parens &= parens - 1;
      if (insideafter(brackets & ((std::uint32_t{1} << p) - 1))) continue;
      scan.inside = false;
      if (!scan.step(base + p)) {
        going = false;
        break;
      }
    }
    if (!going) break;
    scan.inside = insideafter(brackets);
    scan.at = base + 32;
  }
  while (going && scan.at + 16 <= size) {
    const std::size_t base = scan.at;
    const block16 v = loadblock(text.data() + base);
    going = scan.stepthrough(base, lanebits((v == '(') | (v == ')') | (v == '[') | (v == ']') |
                                            (v == '\\') | (v == stop)));
    if (going && scan.at < base + 16) scan.at = base + 16;
  }
  while (going && scan.at < size) {
    if (maymatter(text[scan.at]))
      going = scan.step(scan.at);
    else
      ++scan.at;
  }
  end = scan.at;
  if (scan.depth > 0 && trees != nullptr) trees->push_back({scan.open, end - scan.open});
  return scan.count;
}

}  // namespace

std::vector<byterange> getgametrees(std::span<const unsigned char> text, bool whole) {
  std::vector<byterange> trees;
  std::size_t end = 0;
  if (scantrees(text, whole, &trees, text.size() + 1, end) < 2) return {{0, end}};
  return trees;
}

std::vector<byterange> getsomegametrees(std::span<const unsigned char> text, std::size_t& from,
                                        std::size_t most, bool whole) {
  std::vector<byterange> trees;
  if (most == 0) return trees;
  // Between two trees the scan is outside any tree and value: it goes on
  // from there as it would have.
  scantrees(text, whole, &trees, text.size() + 1, from, most, from);
  return trees;
}

bool isseveralgames(std::span<const unsigned char> text, bool whole) {
  std::size_t end = 0;
  return scantrees(text, whole, nullptr, 2, end) == 2;
}
