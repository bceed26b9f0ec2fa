// Transparent huge pages for the buffers that grow with a record: faulting
// in a large buffer then costs one fault per two megabytes instead of one
// per four kilobytes.
#pragma once

#include <cstddef>
#include <memory>

// The least size worth advising: two huge pages, so that one whole page lies
// inside however the buffer falls.
inline constexpr std::size_t hugepageminimum = std::size_t{4} << 20;

// Takes a place and a size; when the system's transparent huge pages are in
// madvise mode and the size is at least hugepageminimum, asks the kernel to
// back the whole two-megabyte pages inside it with huge pages. Advice only:
// in the other modes (always, never) it does nothing, and a failure changes
// nothing but the speed.
void advisehugepages(void* at, std::size_t size);

// The least size whose pages are worth touching on several threads: the
// first touch of a page costs the kernel its zeroing (and on a virtual
// machine often the host's handing it over), which threads share.
inline constexpr std::size_t touchedminimum = std::size_t{16} << 20;

// Takes a size and how many threads may touch it; gives a buffer of that
// many bytes, advised as above, its contents unspecified. From
// touchedminimum up, with more than one thread, every page of it is touched
// first, the threads sharing the buffer (the caller's among them).
std::unique_ptr<unsigned char[]> hugebuffer(std::size_t size, unsigned touchers = 1);
