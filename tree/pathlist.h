// The list of --files-from: the paths to convert, read from a file or from
// standard input, one a line or separated by NUL bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Takes the list's text and the byte that ends each path ('\n' or '\0');
// gives its paths in order, every byte of them kept, empty ones skipped (a
// last path need not be ended).
std::vector<std::string> splitpathlist(std::string_view text, char separator);

// Takes the list's file ("-" for standard input, which stays open), the byte
// that ends each path and where to add them; reads it to its end and adds
// its paths (see splitpathlist). Gives 0 or the errno of the failure.
int readpathlist(const std::string& file, char separator, std::vector<std::string>& paths);
