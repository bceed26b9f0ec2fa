// Test helpers: marked texts from string literals and back.
#pragma once

#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/markedtext.h"

// Takes plain text; gives its bytes followed by the end marker.
inline std::vector<unsigned char> marked(std::string_view s) {
  std::vector<unsigned char> v(s.begin(), s.end());
  v.push_back(endmarker);
  return v;
}

// Takes a string; gives a view of its bytes.
inline std::span<const unsigned char> bytesof(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Takes a seeded generator, pieces of text and a most; gives fewer than
// `most` pieces chosen at random, run together.
inline std::string randomtext(std::mt19937& random, std::span<const std::string> pieces,
                              unsigned most) {
  std::string text;
  for (auto count = random() % most; count > 0; --count) text += pieces[random() % pieces.size()];
  return text;
}

// Takes a marked text and a length; gives the bytes before the marker as a
// string, with a visible "<END>" for the marker itself so that a missing or
// doubled marker shows in a failed comparison.
inline std::string shown(std::span<const unsigned char> t, std::size_t len) {
  std::string s;
  for (std::size_t i = 0; i < len && i < t.size(); ++i) {
    if (t[i] == endmarker)
      s += "<END>";
    else
      s += static_cast<char>(t[i]);
  }
  return s;
}

namespace {

// Shows a table row by its name in test listings instead of its raw bytes.
// In an unnamed namespace so that argument-dependent lookup finds it for the
// rows that the test files declare in theirs.
template <class Row>
requires requires(const Row& r) { r.name; }
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

}  // namespace

// Names a parameterised case after its table row's name field.
inline constexpr auto casename = [](const auto& row) { return std::string(row.param.name); };

// Takes a path escaped as sgfnum-tree's messages and report escape it (\\,
// \t, \n, \xHH); gives the bytes it stands for.
inline std::string unescapepath(std::string_view text) {
  std::string bytes;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\') {
      bytes += text[at];
    } else if (text[++at] == 'x') {
      bytes += static_cast<char>(std::stoi(std::string(text.substr(at + 1, 2)), nullptr, 16));
      at += 2;
    } else {
      bytes += text[at] == 't' ? '\t' : text[at] == 'n' ? '\n' : '\\';
    }
  }
  return bytes;
}
