// An owned std::FILE, closed when its holder goes.
#pragma once

#include <cstdio>
#include <memory>

struct stdioclose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Takes nothing more than std::fopen gives; closes the stream once, unchecked
// (for streams that were only read).
using stdiofile = std::unique_ptr<std::FILE, stdioclose>;
