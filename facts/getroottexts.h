// The texts of a game's root node that the pack keeps, as the record writes
// them: players, ranks, date, event, round, rules, result and character set.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

// The properties read, in the order of the outputs that getroottexts fills.
inline constexpr std::array<std::string_view, 10> roottextnames{"PB", "PW", "BR", "WR", "DT",
                                                                "EV", "RO", "RU", "RE", "CA"};

// Takes a game's bytes as written (not upper-cased, ending at their first
// 0xFF or at the span's end) and one byte vector for each of roottextnames;
// appends to each the first value of the root node's first property of that
// name (names read in any case, as loading upper-cases them), with its
// escapes resolved: a '\' before a line end (LF, CR, CR LF or LF CR) goes with
// it, a '\' before any other byte gives that byte. Appends nothing where the
// root node has no such property.
void getroottexts(std::span<const unsigned char> raw,
                  std::span<std::vector<unsigned char>, roottextnames.size()> out);
