// What makes two games the same game for the pack: the same board, first
// player, setup stones and moves, byte for byte.
#pragma once

#include <cstdint>

#include "rules/replay.h"

// Takes a game; gives the 64-bit FNV-1a (offset basis 0xcbf29ce484222325,
// prime 0x100000001b3: each byte xored in, then multiplied) of its board's
// lines as one byte, its first player as one byte, Black's setup points, the
// byte 0xFE, White's setup points, 0xFE and its moves, two bytes a point.
std::uint64_t hashgame(const gamerecord& game);

// Takes two games; gives 0 when their lines, first player, setup stones and
// moves are all the same, compared whole, else below or above 0 as a comes
// before or after b in one fixed order of those (lines, first player, then
// the bytes of each list in turn).
int comparegames(const gamerecord& a, const gamerecord& b);
