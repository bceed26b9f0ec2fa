#pragma once

#include <cstddef>
#include <span>

// Takes the comment-free text; rewrites it in place keeping only the
// parentheses and the move nodes (';', 'B' or 'W', then through the next
// ']'), closed by the end marker, and gives its length with the marker
// (never more than before).
std::size_t elimextra(std::span<unsigned char> text);
