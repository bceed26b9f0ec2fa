// The workers of sgfnum-tree: each takes batches from the queue and, for
// every record, compressed record or archive's member in them, has its
// source load it and its sink take it; an archive is read by the worker
// that takes it, its members handed on loaded.
#pragma once

#include <cstddef>

#include "tree/queue.h"
#include "tree/runstate.h"

// Takes the run and the worker's index; takes batches from the queue until
// it is closed and empty or stopped, converting (or packing) every record
// in them and telling what became of each.
void work(runstate& run, std::size_t index);
