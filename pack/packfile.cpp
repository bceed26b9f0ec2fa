/*
 * Finds the arrays of an uncompressed zip of .npy members in bytes already in memory, recording
 * where each one's data lies and copying none of it. finddirectory searches from the end of the
 * file for the central directory, readpackindex walks its entries, and for each member readnpy and
 * readdictionary parse the header in front of the data. The file is read through bytesin, which
 * gives nothing for a range outside it. Where a result is dereferenced without a test, an earlier
 * check has already covered those bytes, so the order of checks matters. The first problem stops
 * the work and is handed up as text.
 */
#include "pack/packfile.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>

namespace {

// A 32-bit zip field holding this value says that the real number is in a ZIP64 record.
constexpr std::uint32_t mark32 = 0xFFFFFFFF;

// The bytes of a file, read little-endian with every read checked: a read
// past the end gives nothing, and the caller says why.
struct bytesin {
  std::span<const unsigned char> file;

  // Takes an offset and a width of 1 to 8; gives the number there, or none
  // when it does not lie whole in the file.
  std::optional<std::uint64_t> at(std::uint64_t offset, int width) const {
    // Subtracting after the first test, rather than adding width to offset, keeps a huge offset
    // taken from the file from wrapping round and passing.
    if (offset > file.size() || file.size() - offset < static_cast<std::uint64_t>(width))
      return std::nullopt;
    std::uint64_t value = 0;
    // Goes from the last byte to the first, so the first ends up lowest: bytes 50 4B (hex) read
    // with width 2 give 0x4B50.
    for (int k = width - 1; k >= 0; --k)
      value = value << 8 | file[offset + static_cast<std::size_t>(k)];
    return value;
  }
  // Takes an offset and a length; gives the bytes there, or none.
  std::optional<std::string_view> text(std::uint64_t offset, std::uint64_t length) const {
    if (offset > file.size() || file.size() - offset < length) return std::nullopt;
    // The view points into the file's own bytes, so it is good only while the caller keeps them.
    return std::string_view(reinterpret_cast<const char*>(file.data() + offset),
                            static_cast<std::size_t>(length));
  }
};

// Where the central directory lies and how many entries it has.
struct directory {
  std::uint64_t offset = 0, size = 0, entries = 0;
};

// Takes the file; gives its central directory from the end record (and the
// ZIP64 one it points to when a field is marked), or a problem.
std::optional<directory> finddirectory(const bytesin& in, std::string& problem) {
  const std::uint64_t size = in.file.size();
  if (size < 22) {
    problem = "not a zip file: too short";
    return std::nullopt;
  }
  // The end record is the last 22 bytes, or ends in a comment of up to 65535.
  std::uint64_t end = size - 22;
  // Stays at 0 for a file too small to hold the longest comment, where the subtraction would wrap.
  const std::uint64_t lowest = size - 22 > 65535 ? size - 22 - 65535 : 0;
  for (;; --end) {
    // The signature could also occur inside the comment, so the stored comment length must reach
    // exactly to the end of the file. With 1000 bytes and an 8-byte comment the search starts at
    // 978 and stops at 970, as 1000 − 970 − 22 = 8.
    if (in.at(end, 4) == 0x06054b50u && in.at(end + 20, 2) == size - end - 22) break;
    // Tested before the loop's decrement, so end never goes below 0.
    if (end == lowest) {
      problem = "not a zip file: no end of central directory";
      return std::nullopt;
    }
  }
  directory found{*in.at(end + 16, 4), *in.at(end + 12, 4), *in.at(end + 10, 2)};
  if (found.offset == mark32 || found.size == mark32 || found.entries == 0xFFFF) {
    // The ZIP64 locator is the 20 bytes just before the end record. When end is below 20 the
    // subtraction wraps to an offset past the file, which reads as nothing.
    const auto locator = in.at(end - 20, 4);
    const auto record = end >= 20 ? in.at(end - 12, 8) : std::nullopt;
    if (end < 20 || locator != 0x07064b50u || !record || in.at(*record, 4) != 0x06064b50u ||
        !in.at(*record + 48, 8)) {
      problem = "zip64 end of central directory missing or cut short";
      return std::nullopt;
    }
    // The last of these fields, at 48, was found whole in the file, so the two before it are there
    // too.
    found = {*in.at(*record + 48, 8), *in.at(*record + 40, 8), *in.at(*record + 32, 8)};
  }
  // Once this holds, offset + size can neither wrap nor pass the end of the file; readpackindex
  // relies on that for its own end.
  if (found.offset > size || size - found.offset < found.size) {
    problem = "central directory out of the file";
    return std::nullopt;
  }
  return found;
}

// Takes a .npy header's dictionary; fills the type and shape of an array in
// C order, or gives a problem.
std::string readdictionary(std::string_view dict, packarray& array) {
  std::size_t at = 0;
  const auto blanks = [&] {
    while (at < dict.size() && (dict[at] == ' ' || dict[at] == '\n')) ++at;
  };
  // Skips blanks, then steps past c only when it is next; on false the character stays for another
  // try, which is how the loops below test for an optional comma or a closing bracket.
  const auto take = [&](char c) {
    blanks();
    if (at >= dict.size() || dict[at] != c) return false;
    ++at;
    return true;
  };
  const auto quoted = [&](std::string& out) {
    blanks();
    if (at >= dict.size() || (dict[at] != '\'' && dict[at] != '"')) return false;
    const char quote = dict[at++];
    const std::size_t close = dict.find(quote, at);
    if (close == std::string_view::npos) return false;
    out = dict.substr(at, close - at);
    at = close + 1;
    return true;
  };
  if (!take('{')) return "npy header: not a dictionary";
  bool descr = false, order = false, shape = false;
  for (;;) {
    if (take('}')) break;
    std::string key;
    if (!quoted(key) || !take(':')) return "npy header: not a dictionary";
    blanks();
    if (key == "descr") {
      if (!quoted(array.descr)) return "npy header: descr is not a string";
      descr = true;
    } else if (key == "fortran_order") {
      // blanks never moves at beyond the end of dict, so substr cannot throw here; at the end it
      // gives an empty text, which fails the comparison.
      if (dict.substr(at, 5) != "False") return "npy header: not in C order";
      at += 5;
      order = true;
    } else if (key == "shape") {
      if (!take('(')) return "npy header: shape is not a tuple";
      // The test at the top accepts both "()", which leaves the shape empty, and the trailing
      // comma of "(3,)".
      while (!take(')')) {
        blanks();
        std::uint64_t length = 0;
        const std::size_t from = at;
        while (at < dict.size() && dict[at] >= '0' && dict[at] <= '9') {
          // Keeps length · 10 + 9 within 64 bits, so the next digit cannot overflow whatever it
          // is.
          if (length > (std::numeric_limits<std::uint64_t>::max() - 9) / 10)
            return "npy header: shape too large";
          length = length * 10 + static_cast<std::uint64_t>(dict[at++] - '0');
        }
        if (at == from) return "npy header: shape is not a tuple of integers";
        array.shape.push_back(length);
        if (!take(',')) {
          if (!take(')')) return "npy header: shape is not a tuple of integers";
          break;
        }
      }
      shape = true;
    } else {
      return "npy header: unknown key " + key;
    }
    if (!take(',')) {
      if (!take('}')) return "npy header: not a dictionary";
      break;
    }
  }
  if (!descr || !order || !shape) return "npy header: descr, fortran_order or shape missing";
  return "";
}

// Takes a type; gives its item's size, or 0 for one not read.
std::uint64_t itemsize(std::string_view descr) {
  constexpr std::array<std::string_view, 12> known{"|i1", "|u1", "|b1", "<i2", "<u2", "<i4",
                                                   "<u4", "<i8", "<u8", "<f2", "<f4", "<f8"};
  // Must come before descr[2] is read, since the header's text may be shorter than three
  // characters. Each known type has its size as that one digit: "<f8" gives 8.
  if (std::find(known.begin(), known.end(), descr) == known.end()) return 0;
  return static_cast<std::uint64_t>(descr[2] - '0');
}

// Takes the file and a member's data; fills its array from the .npy there,
// or gives a problem.
std::string readnpy(const bytesin& in, std::uint64_t data, std::uint64_t size, packarray& array) {
  const auto magic = in.text(data, 8);
  if (!magic || size < 10 || magic->substr(0, 6) != "\x93NUMPY") return "not a .npy array";
  const int major = static_cast<unsigned char>((*magic)[6]);
  if (major < 1 || major > 3) return "npy version not read";
  // Version 1 stores the header's length in 2 bytes, later ones in 4, so the dictionary starts at
  // byte 10 or 12 of the member.
  const int width = major == 1 ? 2 : 4;
  const auto length = in.at(data + 8, width);
  const std::uint64_t start = 8 + static_cast<std::uint64_t>(width);
  if (!length || size < start || size - start < *length) return "npy header cut short";
  const auto dict = in.text(data + start, *length);
  if (!dict) return "npy header cut short";
  if (std::string problem = readdictionary(*dict, array); !problem.empty()) return problem;
  const std::uint64_t item = itemsize(array.descr);
  if (item == 0) return "type " + array.descr + " not read";
  std::uint64_t bytes = item;
  // Multiplies up from one item: "<i4" of shape (3, 4) gives 4 · 3 · 4 = 48 bytes. An empty shape
  // leaves one item, and a length of 0 makes the total 0, with the test for 0 avoiding a division
  // by it.
  for (const std::uint64_t rows : array.shape) {
    if (rows != 0 && bytes > std::numeric_limits<std::uint64_t>::max() / rows)
      return "shape too large";
    bytes *= rows;
  }
  array.offset = data + start + *length;
  array.bytes = bytes;
  if (size - start - *length < bytes) return "array cut short";
  return "";
}

}  // namespace

packindex readpackindex(std::span<const unsigned char> file) {
  packindex index;
  const bytesin in{file};
  // Drops the arrays gathered so far, so that a problem never comes with a partial list.
  const auto fail = [&index](std::string problem) {
    index.arrays.clear();
    index.problem = std::move(problem);
    return index;
  };
  const std::optional<directory> where = finddirectory(in, index.problem);
  if (!where) return index;
  std::uint64_t entry = where->offset;
  const std::uint64_t end = where->offset + where->size;
  for (std::uint64_t k = 0; k < where->entries; ++k) {
    // The fixed 46 bytes of an entry are checked here once; the unchecked reads of its fields
    // below depend on it.
    if (in.at(entry, 4) != 0x02014b50u || entry + 46 > end)
      return fail("central directory cut short");
    const std::uint64_t flags = *in.at(entry + 8, 2), method = *in.at(entry + 10, 2);
    std::uint64_t size = *in.at(entry + 24, 4), offset = *in.at(entry + 42, 4);
    const std::uint64_t namelength = *in.at(entry + 28, 2), extralength = *in.at(entry + 30, 2),
                        commentlength = *in.at(entry + 32, 2);
    const std::uint64_t next = entry + 46 + namelength + extralength + commentlength;
    const auto name = in.text(entry + 46, namelength);
    // Must precede the walk over the extra fields, which reads their ids and lengths unchecked.
    if (next > end || !name) return fail("central directory cut short");
    if ((flags & 1) != 0) return fail(std::string(*name) + ": encrypted");
    // Method 0 means stored, so the member's bytes in the file are the .npy itself.
    if (method != 0) return fail(std::string(*name) + ": compressed");
    // The ZIP64 field holds, in order, the sizes and the offset that are marked.
    const std::uint64_t compressed = *in.at(entry + 20, 4);
    for (std::uint64_t at = entry + 46 + namelength;
         at + 4 <= entry + 46 + namelength + extralength;) {
      const std::uint64_t id = *in.at(at, 2), length = *in.at(at + 2, 2);
      if (id == 0x0001) {
        std::uint64_t field = at + 4;
        // An unmarked value takes no bytes of the field: when only the offset is marked, it is
        // read from the field's first 8 bytes.
        const auto wide = [&](std::uint64_t& value) {
          if (value != mark32) return true;
          const auto got = field + 8 <= at + 4 + length ? in.at(field, 8) : std::nullopt;
          if (!got) return false;
          value = *got;
          field += 8;
          return true;
        };
        // Used for nothing but its place: when marked, its 8 bytes lie between the size and the
        // offset and must be stepped over.
        std::uint64_t compressedsize = compressed;
        if (!wide(size) || !wide(compressedsize) || !wide(offset))
          return fail(std::string(*name) + ": zip64 field cut short");
      }
      // Moves on by at least 4 bytes, so the walk ends even when a field's length is 0.
      at += 4 + length;
    }
    if (!name->ends_with(".npy")) return fail(std::string(*name) + ": not a .npy member");
    if (in.at(offset, 4) != 0x04034b50u || !in.at(offset + 28, 2))
      return fail(std::string(*name) + ": local header missing");
    // Uses the local header's own name and extra lengths, which may differ from the central
    // entry's. For a header at 0 with a name of 8 and an extra of 20, the data starts at 30 + 8 +
    // 20 = 58.
    const std::uint64_t data = offset + 30 + *in.at(offset + 26, 2) + *in.at(offset + 28, 2);
    if (data > file.size() || file.size() - data < size)
      return fail(std::string(*name) + ": data out of the file");
    packarray array;
    array.name = std::string(name->substr(0, name->size() - 4));
    if (std::string problem = readnpy(in, data, size, array); !problem.empty())
      return fail(std::string(*name) + ": " + problem);
    if (findarray(index, array.name) != nullptr) return fail(std::string(*name) + ": found twice");
    index.arrays.push_back(std::move(array));
    entry = next;
  }
  return index;
}

// The pointer is into index.arrays, so it lasts only while that vector is neither changed nor
// destroyed.
const packarray* findarray(const packindex& index, std::string_view name) {
  for (const packarray& array : index.arrays)
    if (array.name == name) return &array;
  return nullptr;
}
