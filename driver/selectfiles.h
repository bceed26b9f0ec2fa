#pragma once

// Takes the argument count and list; converts every named file in order,
// announcing each, and gives the exit status 1.
int processarguments(int argc, const char* const* argv);

// Takes nothing; reads the whole listing of the current directory, then
// converts every entry whose name passes issgf, in listing order, announcing
// each, all relative to the directory's descriptor; gives 1, or 0 when the
// directory cannot be opened or its listing closed.
int processdirectory();
