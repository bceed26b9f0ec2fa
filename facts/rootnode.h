// The properties of a game's root node, found alike in its loaded text and
// in its bytes as written: property names are runs of letters, so the
// upper-casing of loading moves no boundary.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

// Takes a game's text, loaded or as written, the end of its bytes and what to
// call; calls visit(name, open, close) for each property of its root node,
// the node from the first ';' after the first '(' to the next ';', '(' or ')'
// outside values, in order: its name as it stands (a run of ASCII letters
// before a '[', blanks between them allowed, never inside a value), the index
// of its first value's '[' and that of the ']' closing it ('\' escapes the
// next byte), or end when none does.
void forrootproperties(
    std::span<const unsigned char> text, std::size_t end,
    const std::function<void(std::string_view name, std::size_t open, std::size_t close)>& visit);
