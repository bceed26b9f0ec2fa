#pragma once

#include <span>
#include <string>

// Takes the main-line text, an output string and the first-player code (0
// Black, 1 White); appends the move lines (point or pass lines, the last
// without CR LF) and gives 0, or, at the first node that is not the expected
// colour's one- or zero-point move, leaves the output as it was and gives 1
// (the refusal, which the caller reports with that node's ';').
int getmoves(std::span<const unsigned char> text, std::string& out, int firstplayer);
