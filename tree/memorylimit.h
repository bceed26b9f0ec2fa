// How much memory sgfnum-tree may take: the machine's, or its cgroup's when
// lower, and the budget a run takes from it unless told otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Takes the text of a cgroup v2 memory.max file; gives its bytes, or nothing
// for "max" (no limit) or a text of any other form.
std::optional<std::uint64_t> parsememorymax(std::string_view text);

// Takes nothing; gives the memory this process may take: the lower of the
// physical memory and the memory.max of its cgroup or of any cgroup above it.
std::uint64_t memorybase();

// Takes nothing; gives the default budget: half of memorybase, at least 1.
std::uint64_t defaultbudget();
