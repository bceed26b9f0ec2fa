// The points of the output file as bytes rather than lines: the same stones
// and moves that getextrastones and getmoves write, two bytes a point, for
// outputs that hold them as numbers.
#pragma once

#include <span>
#include <vector>

// The two bytes that stand for a pass: 0xFF never occurs in a loaded text.
inline constexpr unsigned char passbyte = 0xFF;

// Takes the comment-free text, a colour (0 Black, 1 White) and a byte
// vector; appends the two bytes of every stone that getextrastones writes a
// point line for, in the same order.
void getsetuppoints(std::span<const unsigned char> text, int colour,
                    std::vector<unsigned char>& out);

// Takes the main-line text, the first-player code (0 Black, 1 White) and a
// byte vector; appends the two bytes of every move (passbyte twice for a
// pass) and gives 0 when getmoves accepts the text, else leaves the vector
// as it was and gives 1.
int getmovepoints(std::span<const unsigned char> text, int firstplayer,
                  std::vector<unsigned char>& out);
