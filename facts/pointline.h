#pragma once

#include <cstddef>
#include <string>

// Most bytes a point line can take: two three-digit codes and CR LF.
inline constexpr std::size_t maxpointline = 8;

// Takes a place with room for maxpointline bytes and a point's two coordinate
// bytes; writes the point line there (each byte's code in unsigned decimal,
// then CR LF: "6868\r\n" for DD) and gives its length.
std::size_t putpointline(char* at, unsigned char first, unsigned char second);

// Takes an output string and a point's two coordinate bytes; appends the
// point line.
void appendpointline(std::string& out, unsigned char first, unsigned char second);
