#pragma once

// Takes the argument count and list; converts every named file in order,
// announcing each, and gives the exit status 1.
int processarguments(int argc, const char* const* argv);

// Converts every entry of the current directory whose name passes issgf, in
// listing order, announcing each; gives 1, or 0 when the directory cannot be
// opened or its listing closed.
int processdirectory();
