#pragma once

#include <sys/types.h>

// Takes the argument count and list and the mode of new outputs; converts
// every named file in order, announcing each, and gives the exit status 1.
int processarguments(int argc, const char* const* argv, mode_t mode);

// Takes the mode of new outputs; converts every entry of the current
// directory whose name passes issgf, in listing order, announcing each; gives
// 1, or 0 when the directory cannot be opened or its listing closed.
int processdirectory(mode_t mode);
