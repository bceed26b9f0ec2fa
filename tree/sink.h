// Where the records a worker loads go, chosen once for the run: converted
// into output files placed beside them (or under --into), or added as rows
// to the pack; either way told, reported and counted.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/claims.h"
#include "convert/convertfile.h"
#include "convert/outcome.h"
#include "convert/placeoutput.h"
#include "tree/queue.h"
#include "tree/runstate.h"

// An output converted whose placing waits for its folder's gate, with what
// placing and telling it take, its folder kept open and its record's charge
// held meanwhile.
struct waitingoutput {
  std::string name;    // as messages and the report show it
  std::string output;  // its output path
  std::string inname;  // its name in its folder
  folderref folder;
  listed seen = listed::unlisted;
  bool isrecord = false;
  bool duplicate = false;
  loadedrecord record;
  membermade made;
};

// One worker's end of the sink: with --pack its rows, else what placing its
// outputs keeps from record to record.
struct sink {
  sink(runstate& run, std::size_t index);
  sink(const sink&) = delete;
  sink& operator=(const sink&) = delete;

  runstate& run;
  packslot* slot = nullptr;  // with --pack, this worker's rows; null without
  // Records come in batches of one folder: its identity is looked up once.
  foldercache folders;
  placeoptions place;
  // For a record whose output a record before it has: placing finds the
  // output another's.
  placeoptions duplicateplace;
  // The file system looked at last for whether it is one of devices (told
  // by its device alone), and what it was.
  std::optional<dev_t> lookedat;
  bool devices = false;
  // Outputs converted while their folder's gate was full, all of one
  // folder, in the order they were converted.
  std::vector<waitingoutput> waiting;
};

// Where one record goes and what it is called.
struct destination {
  std::string_view name;    // as messages and the report show it
  std::string_view output;  // its output path; with --pack, the pack's
  outputplace where;        // where its output is placed (not with --pack)
  // Who holds where.folder open (null when nobody does): held also by an
  // output that waits to be placed.
  const folderref* folder = nullptr;
  int error = 0;           // why its output's folder could not be made or opened, or 0
  bool duplicate = false;  // a record before it has its output: its own is not written
};

// Takes the sink and an open folder outputs would go into; gives whether it
// is a folder of devices (see isdevicefolder), looked at once for a run of
// folders on one file system.
bool isindevices(sink& to, const openfolder& folder);

// The reason given for an output in a folder of devices, after its path.
inline constexpr std::string_view indevices =
    ": in a folder of devices (devtmpfs, procfs or sysfs), where no file is made";

// Takes the sink and where a record goes; gives why its output cannot be
// placed, before the record is read: its folder could not be made or
// opened, or it lies in a folder of devices, where no file is made (--into
// DIR was looked at before the run: its records are not asked). Nothing
// with --pack.
std::optional<fileoutcome> refuseoutput(sink& to, const destination& where, bool into);

// Takes the sink, where a record goes and the record loaded; with --pack
// adds its games to the rows, their growth charged or spilled, and tells
// what became of each game ("PATH#N" for game N of a record of several); a
// large record of several games, when more than one worker runs, is split
// into batches of games that any worker packs (takegames);
// else converts it and places its output, and tells what became of it. The
// record's charge is released once done.
void takerecord(sink& to, const destination& where, loadedrecord&& record);

// Takes the sink and a batch of a split record's games (with --pack);
// packs them into its rows, as a piece of the record, and tells each.
void takegames(sink& to, const gamejob& job);

// Takes the sink and a record loaded; converts it without placing its
// output, its text dropped and its charge still held (not with --pack).
membermade makeoutput(sink& to, loadedrecord& record);

// Takes the sink, where a record goes, the record whose output makeoutput
// made, and what it made; places the output and tells what became of the
// record, its charge released once done. Its output's folder, made only
// now, may have failed. An output written before its name is looked at
// waits in the sink while its folder's gate is full, until the sink holds
// enough of them to wait at the gate (see placewaiting): meanwhile its
// worker converts the next.
void placemade(sink& to, const destination& where, loadedrecord&& record, membermade&& made);

// Takes the sink; places every output that waits in it, entering its
// folder's gate (waiting there when it is full), and tells each. Gives
// whether there were any.
bool placewaiting(sink& to);

// Takes the sink, where a record goes and why it failed; tells it as
// takerecord tells a record that could not be loaded.
void refuserecord(sink& to, const destination& where, const fileoutcome& failure);

// Takes the run; spills the rows of a slot that holds a charge and that no
// one has. Gives whether it did.
bool spillidle(runstate& run);

// Takes the run, once the workers are done, and the descriptor of the
// pack's file; writes the pack there from every worker's rows and the files
// spilled, then each game's report line with its findings, in the pack's
// order, and counts the games with an illegal move, the duplicates and the
// games cut at a 0xFF.
// Gives 0 or the errno.
int writepackslots(runstate& run, int fd);
