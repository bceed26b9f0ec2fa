// Whether --into DIR would put outputs inside a tree the run searches: DIR is
// a start folder, or holds one at some depth.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Takes --into DIR and the start PATHs; gives the first start PATH that is a
// folder DIR is or holds, told by device and inode (each start folder and the
// folders above it, reached through "..", up to the root), or nothing. A DIR
// that does not exist yet holds nothing; nor do start PATHs that are not
// folders.
std::optional<std::string> findheldstart(const std::string& into,
                                         const std::vector<std::string>& starts);
