// The comment and extra-property stages written the plain way, a byte at a
// time on strings, to check the block scans and one-step paths of the real
// ones against: by the stage tests and by the fuzzing invariants.
#pragma once

#include <string>

// Takes the bytes of a text without its end marker; gives them without
// comment properties and white space, as elimcomm does.
inline std::string plainelimcomm(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    const char c = in[i];
    if (c == 'C' && i + 1 < in.size() && in[i + 1] == '[' && (i == 0 || in[i - 1] != 'P')) {
      std::size_t k = i + 2;
      while (k < in.size() && !(in[k] == ']' && in[k - 1] != '\\')) ++k;
      i = k < in.size() ? k + 1 : k;
      continue;
    }
    if (!(c == ' ' || (c >= '\t' && c <= '\r'))) out += c;
    ++i;
  }
  return out;
}

// Takes the bytes of a comment-free text without its end marker; gives only
// its parentheses and move nodes, as elimextra does.
inline std::string plainelimextra(const std::string& in) {
  std::string out;
  const auto close = [&](std::size_t from) {
    const std::size_t k = in.find(']', from);
    return k == std::string::npos ? in.size() : k;
  };
  for (std::size_t i = 0; i < in.size();) {
    const char c = in[i];
    if (c == '[') {
      i = close(i + 1) + 1;
    } else if (c == '(' || c == ')') {
      out += c;
      ++i;
    } else if (c == ';' && i + 1 < in.size() && (in[i + 1] == 'B' || in[i + 1] == 'W')) {
      const std::size_t stop = i + 2 >= in.size() ? in.size() : close(i + 3);
      const std::size_t to = stop < in.size() ? stop + 1 : in.size();
      out += in.substr(i, to - i);
      i = to;
    } else {
      ++i;
    }
  }
  return out;
}
