// The marked text: a record's bytes closed by the end marker 0xFF, which
// occurs nowhere else in it. Every stage reads and writes such texts.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

inline constexpr unsigned char endmarker = 0xFF;

// Takes a byte; true for the white space of the POSIX locale: blank, \t,
// \n, \v, \f, \r (no byte from 128 up).
constexpr bool iswhite(unsigned char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') < 5;
}

// Takes a text, a start, an end and a byte; gives the index of the first
// such byte at or after from and before end, or end when there is none.
inline std::size_t findbyte(std::span<const unsigned char> text, std::size_t from, std::size_t end,
                            unsigned char c) {
  if (from >= end) return end;
  const void* hit = std::memchr(text.data() + from, c, end - from);
  return hit == nullptr
             ? end
             : static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - text.data());
}

// Takes a marked text; gives the index of its end marker (the last byte, when
// it is the marker, since a marked text holds it nowhere else; otherwise the
// first marker, or the span's size if it has none), so that scans bounded by
// it never pass the marker.
std::size_t textend(std::span<const unsigned char> text);

// Takes a text, its end (from textend), a position and a pattern; true when
// the pattern stands at pos wholly before end. Nothing at or past end matches.
inline bool matchat(std::span<const unsigned char> text, std::size_t end, std::size_t pos,
                    std::string_view pattern) {
  if (pos > end || end - pos < pattern.size()) return false;
  for (std::size_t k = 0; k < pattern.size(); ++k)
    if (text[pos + k] != static_cast<unsigned char>(pattern[k])) return false;
  return true;
}

// Takes a text and its end; gives the byte at pos, or the end marker for any
// pos at or past end.
inline unsigned char byteat(std::span<const unsigned char> text, std::size_t end, std::size_t pos) {
  return pos < end ? text[pos] : endmarker;
}
