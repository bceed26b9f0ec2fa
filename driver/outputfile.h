#pragma once

#include <string>
#include <string_view>

// Takes an output path and the file's bytes; creates or empties the file and
// writes them in one write. Gives 0, or the errno of the failure; a file that
// was opened but not written whole is removed again (a regular file only:
// a device or FIFO named by the path stays), so that what is left is either
// the complete file or none.
int writeoutput(const std::string& path, std::string_view bytes);
