#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

// Takes an open, unbuffered file; gives its length in bytes (a regular
// file's from its status, anything else's by seeking to the end and back to
// where it was), or -1 when it cannot seek (a pipe, a FIFO). A hint only: a
// directory, a device or a growing file reports any number.
long FileSizeOf(std::FILE* file);

// Takes an open file; reads it to its end, a read error or the first 0xFF
// byte, upper-cases a to z, appends the end marker and gives the buffer with
// the marked text's length (marker included) in length. The buffer grows as
// needed, whatever FileSizeOf reports.
std::unique_ptr<unsigned char[]> loadrecord(std::FILE* file, std::size_t& length);

// Takes bytes just read and their count; upper-cases a to z in place up to
// the first 0xFF and gives how many bytes come before it (all when none).
std::size_t loadchunk(unsigned char* chunk, std::size_t n);
