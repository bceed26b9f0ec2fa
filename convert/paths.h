// Where a record found below a start PATH is named, and where its output goes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Takes a folder path and a name in it; gives the path of the name below the
// folder, with one slash between them ("a" and "b" give "a/b", "a/" and "b"
// give "a/b", "/" and "b" give "/b").
std::string joinpath(std::string_view folder, std::string_view name);

// Takes a start PATH as given; gives its last component, trailing slashes
// ignored ("/data/kgs/2019/" gives "2019"), or "" when the tree's contents go
// straight into the output folder: a PATH of ".", "..", "/", or one ending in
// such a component.
std::string lastcomponent(std::string_view start);

// Takes the output folder of --into and a start PATH; gives the folder that
// mirrors the start folder there, as cp -r would place it: DIR joined with
// the start's last component, or DIR itself when that is "".
std::string mirrorfolder(std::string_view into, std::string_view start);

// Takes a path; gives its file name: what follows the last slash, trailing
// slashes ignored.
std::string filename(std::string_view path);

// A path split at its last slash; views into the path.
struct pathparts {
  std::string_view prefix;  // up to and with the last slash; "" when there is none
  std::string_view folder;  // the folder the name is in: the prefix without its last slash,
                            // "/" for a name in the root, "." when there is no slash
  std::string_view name;    // what follows the last slash
};

// Takes a path; gives it split at its last slash ("a/b/c" gives "a/b/", "a/b"
// and "c"; "c" gives "", "." and "c").
pathparts splitpath(std::string_view path);

// Takes a name; gives its first eight bytes (zeros past its end) as a number
// that orders as the bytes do: of two names, the one with the smaller number
// is the smaller, and equal numbers leave the order to the bytes after them.
inline std::uint64_t nameprefix(std::string_view name) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, name.data(), std::min(name.size(), sizeof bytes));
  std::uint64_t prefix = 0;
  for (const unsigned char byte : bytes) prefix = prefix << 8 | byte;
  return prefix;
}
