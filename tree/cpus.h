// How many processors this process may run on: the default number of workers.
#pragma once

#include <optional>
#include <string_view>

// Takes the text of a cgroup v2 cpu.max file ("QUOTA PERIOD" or "max
// PERIOD"); gives the processors the quota amounts to, rounded up and at
// least 1, or nothing when there is no quota or the text is not of that form.
std::optional<unsigned> parsecpumax(std::string_view text);

// Takes nothing; gives the processors this process may run on: its CPU
// affinity, or the CPU quota of its cgroup or of any cgroup above it where
// that is lower; at least 1.
unsigned defaultjobs();
