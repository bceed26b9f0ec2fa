#pragma once

#include "convert/convertfile.h"

// Takes the record's path as messages name it, where it is read from, where
// its output goes (a null folder when the output's folder could not be
// opened, foldererror saying why) and the run's options; converts that record
// into the .csv file beside it, or refuses it, printing sgfnum's message for
// the outcome. Every buffer and file it acquires is released before it
// returns; a refused record leaves any earlier output untouched.
void processfile(const char* path, const recordplace& record, const outputplace& output,
                 int foldererror, const convertoptions& options);
