// Shards: a fixed split of a collection's records between N independent
// jobs, by a hash of each record's path below its start folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct shardselection {
  std::uint64_t index = 0;  // I, from 0
  std::uint64_t count = 1;  // N, at least 1
};

// Takes the bytes of a path; gives their 64-bit FNV-1a hash (offset basis
// 14695981039346656037, prime 1099511628211, one byte at a time). The same on
// every machine, build and run.
std::uint64_t pathhash(std::string_view path);

// Takes a record's path relative to the start folder it was found under (the
// names of the folders below it and the record's file name, each as the
// file system gives it, joined by single slashes), or for a record given by
// itself as a start PATH its file name; gives its shard, pathhash modulo
// count.
std::uint64_t shardof(std::string_view relativepath, std::uint64_t count);

// Takes the text of --shard ("I/N", decimal digits only, 0 <= I < N); gives
// the shard index and count, or nothing when the text is not such a pair.
std::optional<shardselection> parseshard(std::string_view text);
