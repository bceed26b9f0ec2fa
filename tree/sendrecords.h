// The walk's side of a run: every start PATH walked, each entry placed, and
// each record found sent to the workers in an order that keeps, of records
// that share an output, the first one's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "convert/listfolder.h"
#include "tree/options.h"
#include "tree/runstate.h"

// Takes the run, its options and the number of workers started; walks
// every start PATH, telling what cannot be searched, and sends every record,
// compressed record and archive of the shard to the workers: of the records
// that share an output, the first keeps it, whatever the workers' order (of
// a folder's records, the first in the listing's byte order; a record
// before any archive's member, for an archive whose members may meet other
// records' outputs is read once every record below its folder is placed;
// start PATHs that may share one once everything else is, in rounds).
// Returns once everything is sent, or at a stop.
void sendrecords(runstate& run, const treeoptions& options, unsigned workers);

// Takes a folder's listing and the path of an output of a record in it;
// gives whether another of its names may give that output too: more than one
// begins with the output's name without its ".csv" and with a dot (g.sgf,
// g.sgf.gz and g.SGF all give g.csv).
bool isnamesharing(const folderlisting& listing, std::string_view output);

// Takes a folder's listing and an archive's name in it; gives whether its
// members' outputs may meet other records': the folder holds an entry of the
// name the archive stands for (the archive's contents, extracted), or
// another archive that stands for the same name (kgs.tar.gz and kgs.zip).
bool isarchivesharing(const folderlisting& listing, std::string_view name);

// Takes the start PATHs; gives for each whether, as a record, its output could
// be another's: the name its output would have (g.sgf.gz and g.sgf give g.csv,
// beside or under --into) is that of another's. Compared by a hash of those
// names, sorted once, so that a list of millions costs sixteen bytes a path.
std::vector<bool> findstartsharing(const std::vector<std::string>& paths);
