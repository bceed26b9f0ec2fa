#include "convert/listfolder.h"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "convert/paths.h"

namespace {

// Takes an entry of a listing's order, another name with its prefix, and the
// listing's entries; true when the entry's name is the smaller.
bool beforename(const folderlisting::named& a, std::uint64_t bprefix, std::string_view bname,
                const std::vector<listedentry>& entries) {
  if (a.prefix != bprefix) return a.prefix < bprefix;
  return entries[a.index].name < bname;
}

// Takes a listing's order (its numbers made) and its entries; sorts it by
// name: a byte at a time from the last of the eight (a radix sort, which
// costs no mispredicted comparisons and skips a byte all names share), then
// each run of equal numbers by the rest of its names.
void sortbyname(std::vector<folderlisting::named>& order, const std::vector<listedentry>& entries) {
  std::vector<folderlisting::named> moved(order.size());
  for (unsigned shift = 0; shift < 64; shift += 8) {
    std::array<std::size_t, 256> start{};
    for (const folderlisting::named& one : order) ++start[one.prefix >> shift & 0xFFu];
    if (std::find(start.begin(), start.end(), order.size()) != start.end()) continue;
    std::size_t next = 0;
    for (std::size_t& at : start) next += std::exchange(at, next);
    for (const folderlisting::named& one : order) moved[start[one.prefix >> shift & 0xFFu]++] = one;
    order.swap(moved);
  }
  for (auto run = order.begin(); run != order.end();) {
    const auto end = std::find_if(run, order.end(), [&](const folderlisting::named& one) {
      return one.prefix != run->prefix;
    });
    if (end - run > 1)
      std::sort(run, end, [&](const folderlisting::named& a, const folderlisting::named& b) {
        return entries[a.index].name < entries[b.index].name;
      });
    run = end;
  }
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
    sortbyname(listing.byname, listing.entries);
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
