#include "convert/listfolder.h"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include "convert/paths.h"

namespace {

// Takes an entry of a listing's order, another name with its prefix, and the
// listing's entries; true when the entry's name is the smaller.
bool beforename(const folderlisting::named& a, std::uint64_t bprefix, std::string_view bname,
                const std::vector<listedentry>& entries) {
  if (a.prefix != bprefix) return a.prefix < bprefix;
  return entries[a.index].name < bname;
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
    listing.byname.resize(listing.entries.size());
    for (std::size_t k = 0; k < listing.byname.size(); ++k)
      listing.byname[k] = {nameprefix(listing.entries[k].name), k};
    std::sort(listing.byname.begin(), listing.byname.end(),
              [&](const folderlisting::named& a, const folderlisting::named& b) {
                return beforename(a, b.prefix, listing.entries[b.index].name, listing.entries);
              });
  } catch (const std::bad_alloc&) {
    listing.entries.clear();
    listing.byname.clear();
    listing.error = ENOMEM;
  }
  return listing;
}

const listedentry* findlisted(const folderlisting& listing, std::string_view name) {
  const std::uint64_t prefix = nameprefix(name);
  const auto at = std::lower_bound(listing.byname.begin(), listing.byname.end(), name,
                                   [&](const folderlisting::named& k, std::string_view wanted) {
                                     return beforename(k, prefix, wanted, listing.entries);
                                   });
  if (at == listing.byname.end() || listing.entries[at->index].name != name) return nullptr;
  return &listing.entries[at->index];
}
