// The records given as start PATHs that an output of the run could stand
// over: known before anything is placed, so that none is replaced, whichever
// record's output is placed first.
#pragma once

#include <string>
#include <vector>

#include "convert/claims.h"

// Takes the start PATHs; gives, sorted and once each, the identities of the
// regular files (links followed) of those that are named *.csv in any case
// or are links: only a name an output can take (getnewname ends it in .csv)
// is ever replaced, and only through such a name does a record stand there.
std::vector<recordid> getstartrecords(const std::vector<std::string>& starts);
