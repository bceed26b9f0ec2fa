// A pack's file read back: where each of its arrays lies, found from the
// bytes alone (the zip's directories and each member's .npy header), every
// offset and length checked against the file, so that damaged bytes give a
// reason, never a read outside them. No I/O: the caller maps the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One array of a pack: its name (the member's, less ".npy"), its NumPy type
// ("<i4", "|u1", ...), its shape and where its bytes lie in the file.
struct packarray {
  std::string name;
  std::string descr;
  std::vector<std::uint64_t> shape;
  std::uint64_t offset = 0;  // of its first byte
  std::uint64_t bytes = 0;   // the product of its shape times its item's size
};

// What a pack's file holds, or why it is not a pack.
struct packindex {
  std::vector<packarray> arrays;  // in the order of the zip's central directory
  std::string problem;            // "" for a pack, else what is wrong
};

// Takes a file's bytes; gives its arrays: every member of the zip stored
// (not compressed), named NAME.npy, holding a .npy of version 1, 2 or 3 in C
// order, of a little-endian or one-byte type of 1, 2, 4 or 8 bytes, whose
// data lies whole inside the member. Gives a problem, and no arrays, for
// anything else: no end of central directory, a directory or header cut
// short or out of the file, a compressed or encrypted member, a .npy
// header that does not parse, two arrays of one name.
packindex readpackindex(std::span<const unsigned char> file);

// Takes an index and a name; gives its array, or nullptr when it has none.
const packarray* findarray(const packindex& index, std::string_view name);
