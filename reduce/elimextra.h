#pragma once

#include <cstddef>
#include <span>

// Takes the comment-free text and a destination at least as large; writes only
// the parentheses and the move nodes (';', 'B' or 'W', then through the next
// ']'), closed by the end marker, and gives its length with the marker.
std::size_t elimextra(std::span<const unsigned char> src, std::span<unsigned char> dst);
