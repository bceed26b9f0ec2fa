#pragma once

#include "convert/convertfile.h"

// Takes an input path and the run's options (the outputs' mode and the
// run's claims on outputs); converts that record into the .csv file beside
// it, or refuses it, printing sgfnum's message for the outcome. Every buffer
// and file it acquires is released before it returns; a refused record
// leaves any earlier output untouched.
void processfile(const char* path, const convertoptions& options);
