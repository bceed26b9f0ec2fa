// What reading an archive or a compressed record costs beside its records:
// libarchive's buffers and the decompressor's state, above all the
// dictionary of xz and 7z, which the decoder allocates whole as declared.
#pragma once

#include <cstdint>
#include <span>

// Takes the first bytes of a file (up to its first 2048); gives the memory
// that opening it through libarchive takes: a fixed part for the reader, and
// for gzip its window, for bzip2 its block size's tables, for xz the LZMA2
// dictionary of its first block, for zstd the window of its first frame;
// for 7z, whose coders are described at the file's end, mostly compressed,
// the largest dictionary an LZMA coder can declare (4 GiB). Bytes of xz or
// zstd too few or too odd to read are charged that largest dictionary too.
std::uint64_t getdecodercharge(std::span<const unsigned char> start);

// Takes a descriptor open for reading at a file's start (its offset is left
// as it is); gives getdecodercharge of its first bytes, or the largest charge
// when they cannot be read where they are (a pipe).
std::uint64_t readdecodercharge(int fd);
