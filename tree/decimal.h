#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Takes a text; gives its value when it is one or more decimal digits that
// fit in 64 bits (leading zeros allowed), else nothing: no sign, blank or
// other byte.
std::optional<std::uint64_t> readdecimal(std::string_view text);
