// A job cut into parts, run at once on threads of their own.
#pragma once

#include <new>
#include <system_error>
#include <thread>
#include <vector>

// Takes a count of parts and what to do with part k; runs every part, each
// on a thread of its own and part 0 on the caller's (parts no thread could
// be started for too), and returns when all are done. each must not throw.
// Parts that take work from a shared counter till none is left make a
// pool: those without a thread then find nothing left.
template <class Each>
void runparts(unsigned parts, const Each& each) {
  std::vector<std::jthread> threads;
  unsigned part = 1;
  try {
    for (; part < parts; ++part) threads.emplace_back(each, part);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  for (unsigned rest = part; rest < parts; ++rest) each(rest);
  each(0u);
}
