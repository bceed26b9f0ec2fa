// The list of --files-from: the paths to convert, read from a file or from
// standard input, one a line or separated by NUL bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Takes the list's text and the byte that ends each path ('\n' or '\0');
// gives its paths in order, every byte of them kept, empty ones skipped (a
// last path need not be ended).
std::vector<std::string> splitpathlist(std::string_view text, char separator);

// What readpathlist gives for a line that holds a NUL byte, with '\n' for
// the byte that ends each path: the list was made for -0. Not an errno.
constexpr int nulinline = -1;

// Takes the list's file ("-" for standard input, which stays open), the byte
// that ends each path, where to add them and where to say which line holds
// a NUL; reads it to its end and adds its paths (see splitpathlist), a block
// at a time. Gives 0, the errno of the failure (ENOMEM when the paths do not
// fit in memory), or nulinline with that line's number (from 1).
int readpathlist(const std::string& file, char separator, std::vector<std::string>& paths,
                 std::size_t& nulline);
