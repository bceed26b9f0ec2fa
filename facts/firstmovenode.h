#pragma once

#include <cstddef>
#include <span>

// Takes a marked text and its end (from textend); gives the index of the
// first ";B[" or ";W[" in it, or end when it holds neither.
std::size_t firstmovenode(std::span<const unsigned char> text, std::size_t end);
