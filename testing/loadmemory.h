// Support for tests, fuzzing and benchmarks: records held in memory, loaded
// the way the program loads a file.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

// Takes a record's bytes held in memory; gives them loaded exactly as
// loadrecord loads a file, in a buffer of exactly the marked text's length,
// which goes in length.
std::unique_ptr<unsigned char[]> loadmemory(std::span<const unsigned char> bytes,
                                            std::size_t& length);
