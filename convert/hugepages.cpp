/*
 * Asks the kernel for huge pages under large buffers, and can spread the first touch of a new
 * buffer over several threads. The advice comes before the touching, because the first write to a
 * page is what makes the kernel back it with memory.
 */
#include "convert/hugepages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "convert/runparts.h"

namespace {

// True when the kernel gives huge pages only where they are asked for: its
// setting reads "always madvise never" with the one in force in brackets.
bool hugepagesonrequest() {
  const int fd = open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char setting[64];
  const ssize_t n = read(fd, setting, sizeof setting);
  close(fd);
  return n > 0 && std::string_view(setting, static_cast<std::size_t>(n)).find("[madvise]") !=
                      std::string_view::npos;
}

}  // namespace

void advisehugepages(void* at, std::size_t size) {
  if (size < hugepageminimum || !hugepagesonrequest()) return;
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(at);
  // The start rounds up and the end down to 2 MiB, so only whole blocks inside the buffer are
  // advised: 3 to 9 MiB gives 4 to 8 MiB.
  const std::uintptr_t first = (start + huge - 1) & ~(huge - 1);
  const std::uintptr_t last = (start + size) & ~(huge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::unique_ptr<unsigned char[]> hugebuffer(std::size_t size, unsigned touchers) {
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(size);
  advisehugepages(buffer.get(), size);
  if (touchers < 2 || size < touchedminimum) return buffer;
  constexpr std::size_t page = 4096;
  unsigned char* const at = buffer.get();
  // Shares are whole pages, so no page is split between parts: 1000 pages among three give 334,
  // 334 and 332.
  const std::size_t share = (size / touchers + page - 1) / page * page;
  runparts(touchers, [at, size, share](unsigned part) {
    for (std::size_t k = part * share; k < std::min(size, (part + 1) * share); k += page) at[k] = 0;
  });
  return buffer;
}
