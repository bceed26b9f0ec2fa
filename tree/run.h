// One run of sgfnum-tree over its start PATHs.
#pragma once

#include <csignal>

#include "tree/options.h"

// Takes the parsed options and the signals the caller blocked in every
// thread (SIGINT, SIGTERM and the wake-up signal); converts every record
// found with the workers, prints the messages, the progress line on a
// terminal and the summary, writes the report, and gives the exit status.
int runtree(const treeoptions& options, const sigset_t& blocked, int wakeup);
