// The converter's invariants, checked on any bytes: used by the fuzzing
// targets (which stop at the first failure) and by the regression test over
// the saved inputs.
#pragma once

#include <span>
#include <string>

// Takes a record's raw bytes; runs them through the whole chain with buffers
// of exactly the promised sizes and gives an empty string when every
// invariant holds, else what failed: each stage's output no longer than its
// input and closed by its only end marker; the chain by stages agreeing with
// convertrecord; the output file's layout; the same result twice.
std::string checkrecord(std::span<const unsigned char> raw);

// Takes any bytes; gives an empty string when elimvar agrees with the plain
// iterative rewrite on them (0xFF bytes dropped, the marker appended), else
// both results.
std::string checkelimvar(std::span<const unsigned char> raw);
