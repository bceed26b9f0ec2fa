#pragma once

#include <cstdio>
#include <span>
#include <string>

// Takes the main-line text, an output string, the first-player code (0 Black,
// 1 White) and a stream for the refusal mark; appends the move lines (point or
// pass lines, the last without CR LF) and gives 0, or, at the first node that
// is not the expected colour's one- or zero-point move, prints that node's ';'
// on the stream (unless it is null), leaves the output as it was and gives 1.
int getmoves(std::span<const unsigned char> text, std::string& out,
             int firstplayer, std::FILE* refusal = stdout);
