#pragma once

#include <span>

// Takes the loaded text and the code to give when it holds no "SZ[" at all;
// gives the board-size code of its first "SZ[" value (1 for 9, 2 for 13, 3
// for 19), or 0 for any other size.
int getboardsize(std::span<const unsigned char> text, int nosize = 0);
