// A job cut into parts, run at once on threads of their own.
#pragma once

#include <system_error>
#include <thread>
#include <vector>

// Takes a count of parts and what to do with part k; runs every part, each
// on a thread of its own and part 0 on the caller's (parts no thread could
// be started for too), and returns when all are done. each must not throw.
template <class Each>
void runparts(unsigned parts, const Each& each) {
  std::vector<std::jthread> threads;
  unsigned part = 1;
  try {
    for (; part < parts; ++part) threads.emplace_back(each, part);
  } catch (const std::system_error&) {
  }
  for (unsigned rest = part; rest < parts; ++rest) each(rest);
  each(0u);
}
