// Support for tests, fuzzing and benchmarks: records held in memory, loaded
// the way the program loads a file.
#pragma once

#include <span>

#include "convert/loadrecord.h"

// Takes a record's bytes held in memory and whether they are loaded raw;
// gives them loaded exactly as loadrecord loads a file, in a buffer of
// exactly the text's length.
loadedbytes loadmemory(std::span<const unsigned char> bytes, bool raw = false);
