#pragma once

#include <string>
#include <string_view>

// Takes an input path; gives the output path beside it: the file name's last
// dot (not its first byte) is followed by "csv", or ".csv" is appended when the
// file name has no such dot. Folder parts of the path are never changed.
std::string getnewname(std::string_view path);
