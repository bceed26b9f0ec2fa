#pragma once

#include <span>

// Takes the loaded text; gives 0 when its first ";B[" comes before any ";W[",
// 1 when a ";W[" comes first, -1 when it holds neither.
int getstartingcolor(std::span<const unsigned char> text);
