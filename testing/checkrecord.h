// The converter's and the pack's invariants, checked on any bytes: used by
// the fuzzing targets (which stop at the first failure) and by the regression
// test over the saved inputs.
#pragma once

#include <span>
#include <string>

// Takes a record's raw bytes; runs them through the whole chain, every stage
// rewriting in place a buffer of exactly its input's size, and gives an empty
// string when every invariant holds, else what failed: each stage's output no
// longer than its input, closed by its only end marker and equal to the plain
// form's, and each reader's result equal to its plain form's; the chain by
// stages agreeing with convertrecord on one buffer; the output file's layout;
// the same result twice.
std::string checkrecord(std::span<const unsigned char> raw);

// Takes any bytes; gives an empty string when elimvar, rewriting them in
// place, agrees with the plain iterative rewrite on them (0xFF bytes
// dropped, the marker appended), else both results.
std::string checkelimvar(std::span<const unsigned char> raw);

// Takes a record's raw bytes; loads them with case kept and packs them, and
// gives "" when every game's row holds, else the first row broken: refused
// games empty, legal and illegal in range and found again by replaygame and
// by replayplainly (games of up to 400 moves), captures in order and on the board, the hash
// hashgame's, the same rows when packed twice, and the pack written with every duplicate of an
// earlier game marked as the first such game's.
std::string checkpacked(std::span<const unsigned char> raw);
