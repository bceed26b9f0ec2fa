#include "convert/listfolder.h"

#include <dirent.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>

namespace {

// Takes a name and a table's slot count (a power of two); gives its first slot.
std::size_t firstslot(std::string_view name, std::size_t slots) {
  return std::hash<std::string_view>{}(name) & (slots - 1);
}

}  // namespace

folderlisting listfolder(int fd) {
  folderlisting listing;
  // getdents64 straight on the folder's descriptor, which stays the caller's
  // (fdopendir would take it over).
  alignas(dirent64) std::array<char, std::size_t{32} << 10> buffer;
  try {
    while (true) {
      const ssize_t got = getdents64(fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        listing.error = errno;
        break;
      }
      if (got == 0) break;
      for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        dirent64 entry;
        // Records are packed at 8-byte alignment: the fixed part is copied
        // out, the name read where it lies.
        std::memcpy(&entry, buffer.data() + at, offsetof(dirent64, d_name));
        const char* name = buffer.data() + at + offsetof(dirent64, d_name);
        at += entry.d_reclen;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        listing.entries.push_back({name, entry.d_type});
      }
    }
    // At most half the slots are taken, so a probe ends soon.
    const std::size_t count = listing.entries.size();
    if (count >= std::size_t{1} << 30) throw std::bad_alloc();
    const std::size_t slots = std::bit_ceil(2 * count + 1);
    listing.byname.assign(slots, 0);
    for (std::size_t k = 0; k < count; ++k) {
      std::size_t at = firstslot(listing.entries[k].name, slots);
      while (listing.byname[at] != 0) at = (at + 1) & (slots - 1);
      listing.byname[at] = static_cast<std::uint32_t>(k + 1);
    }
  } catch (const std::bad_alloc&) {
    listing.entries.clear();
    listing.byname.clear();
    listing.error = ENOMEM;
  }
  return listing;
}

const listedentry* findlisted(const folderlisting& listing, std::string_view name) {
  const std::size_t slots = listing.byname.size();
  if (slots == 0) return nullptr;
  for (std::size_t at = firstslot(name, slots); listing.byname[at] != 0;
       at = (at + 1) & (slots - 1))
    if (const listedentry& entry = listing.entries[listing.byname[at] - 1]; entry.name == name)
      return &entry;
  return nullptr;
}
