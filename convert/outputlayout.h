// The fixed lines of the output file: the section tags that open the board
// size, Black's and White's setup stones and the first player, each with its
// line end, and the line end itself.
#pragma once

#include <string_view>

inline constexpr std::string_view lineend = "\r\n";
inline constexpr std::string_view sizetag = "4\r\n";
inline constexpr std::string_view blacktag = "5\r\n";
inline constexpr std::string_view whitetag = "6\r\n";
inline constexpr std::string_view firsttag = "7\r\n";
