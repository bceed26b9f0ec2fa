// The facts of a game's root node that a value network trains on: the komi,
// the handicap and the result.
#pragma once

#include <cstdint>
#include <limits>
#include <span>

struct rootfacts {
  float komi = std::numeric_limits<float>::quiet_NaN();    // KM as written; NaN if none
  std::int8_t handicap = 0;                                // HA; 0 if none
  std::int8_t winner = 0;                                  // 1 B, 2 W, 3 draw, 4 void, 0 none
  std::int8_t winby = 0;                                   // 1 points, 2 resign, 3 time, 4 forfeit
  float margin = std::numeric_limits<float>::quiet_NaN();  // the points when winby is 1
};

// Takes a game's loaded text (upper-cased, so "re[w+resign]" reads as
// RE[W+RESIGN]); gives the KM, HA and RE of its root node, the node from the
// first ';' after the first '(' to the next ';', '(' or ')' outside values.
// Only the first value of the first such property counts, blanks around it
// ignored; property names are runs of A to Z before a '[', never inside a
// value. KM is a decimal number ([+-]digits[.digits]) a float can hold, else
// NaN; HA an integer from -128 to 127, else 0; RE is 0 or DRAW (a draw), VOID,
// or B+ / W+ followed by nothing, a number (points), R, RESIGN, T, TIME, F or
// FORFEIT (anything else after B+ or W+ keeps the winner and says no reason).
rootfacts getroot(std::span<const unsigned char> text);
