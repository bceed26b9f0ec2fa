// The reduction stages and the readers written the plain way, a byte at a
// time on strings, to check the block scans and one-step paths of the real
// ones against: by the stage tests and by the fuzzing invariants. (elimvar's
// plain form is the iterative rewrite of elimvar_reference.h.)
#pragma once

#include <cstdlib>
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

// Takes the bytes of a loaded text without its end marker; gives the
// board-size code of its first "SZ[" value read with atoi, as getboardsize
// does.
inline int plaingetboardsize(const std::string& in) {
  const std::size_t at = in.find("SZ[");
  if (at == std::string::npos || at + 3 >= in.size()) return 0;
  const std::size_t v = at + 3;
  const std::string value = in.substr(v, v + 1 < in.size() && in[v + 1] == ']' ? 1 : 2);
  switch (std::atoi(value.c_str())) {
    case 9: return 1;
    case 13: return 2;
    case 19: return 3;
    default: return 0;
  }
}

// Takes the bytes of a text without its end marker; gives the index of its
// first ";B[" or ";W[", or its size when it has neither, as firstmovenode.
inline std::size_t plainfirstmovenode(const std::string& in) {
  for (std::size_t i = 0; i + 3 <= in.size(); ++i)
    if (in.compare(i, 3, ";B[") == 0 || in.compare(i, 3, ";W[") == 0) return i;
  return in.size();
}

// Takes the bytes of a loaded text without its end marker; gives the
// first-player code, as getstartingcolor does.
inline int plaingetstartingcolor(const std::string& in) {
  const std::size_t node = plainfirstmovenode(in);
  if (node == in.size()) return -1;
  return in[node + 1] == 'B' ? 0 : 1;
}

// Takes a byte; gives its code in unsigned decimal, as "%i" prints it.
inline std::string plaincode(char c) { return std::to_string(static_cast<unsigned char>(c)); }

// Takes the bytes of a comment-free text without its end marker and a
// colour; gives the setup-stone lines, as getextrastones appends them.
inline std::string plaingetextrastones(const std::string& in, int colour) {
  const std::size_t at = in.substr(0, plainfirstmovenode(in)).find(colour == 0 ? "AB[" : "AW[");
  if (at == std::string::npos) return "";
  std::string out;
  for (std::size_t k = at + 2; k + 3 < in.size() && in[k] == '[' && in[k + 3] == ']'; k += 4)
    out += plaincode(in[k + 1]) + plaincode(in[k + 2]) + "\r\n";
  return out;
}

// Takes the bytes of a main-line text without its end marker, the
// first-player code and an output string; appends the move lines and gives
// 0, or leaves the output and gives 1, as getmoves does.
inline int plaingetmoves(const std::string& in, int first, std::string& out) {
  const auto at = [&](std::size_t k) { return k < in.size() ? in[k] : '\xFF'; };
  std::string moves;
  int expected = first == 0 ? 0 : 1;
  for (std::size_t i = 0; i < in.size() && in[i] == ';'; expected = 1 - expected) {
    if (at(i + 1) != "BW"[expected] || at(i + 2) != '[') return 1;
    if (at(i + 3) == ']') {
      moves += "0\r\n";
      i += 4;
    } else if (at(i + 4) != ']' && at(i + 5) == ']') {
      moves += plaincode(at(i + 3)) + plaincode(at(i + 4)) + "\r\n";
      i += 6;
    } else {
      return 1;
    }
  }
  if (!moves.empty()) moves.resize(moves.size() - 2);
  out += moves;
  return 0;
}
