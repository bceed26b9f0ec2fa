// Whole writes to a file descriptor.
#pragma once

#include <string_view>

// Takes a file descriptor and bytes; writes them all, going on after partial
// writes and interruptions. Gives 0 or the errno of the failure (EIO for a
// write that takes nothing).
int writeall(int fd, std::string_view bytes);
