// How sgfnum-tree tells the user what happens: every message on standard
// error in place of the progress line, and every record's line in the
// report, counted as it is told.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "convert/outcome.h"
#include "tree/runstate.h"

// Takes the run and a message made by makemessage (or the summary); prints
// it on standard error, clearing the progress line first. The caller holds
// run.speaking.
void tellheld(runstate& run, std::string_view message);

// Takes the run and a message made by makemessage; prints it as tellheld
// does, taking run.speaking.
void tell(runstate& run, std::string_view message);

// Takes the run, a record's name as messages show it, its output path and
// what became of it; says it (a refusal not under -qq), adds its line to
// the report and counts it, one record more done.
void tell(runstate& run, std::string_view name, std::string_view output, const fileoutcome& result);

// Takes the run and an archive's path and why it could not be read to its
// end; says so and counts it.
void tellunread(runstate& run, std::string_view archive, std::string_view reason);

// Lines of one record's games gathered, told a piece at a time under one
// hold of run.speaking, so that a record's games stay together in the
// messages and in the report.
struct tellings {
  explicit tellings(runstate& to) : run(to), speaking(to.speaking, std::defer_lock) {}
  runstate& run;
  std::string messages;
  std::string lines;
  std::unique_lock<std::mutex> speaking;
};

// Takes the gathered lines, a game's name, its output path, what became of
// it and whether its report line is added now (a game of the pack is
// reported once the pack is written); adds its message and report line and
// counts it (the record is done once, by its caller), telling what is
// gathered once it passes 64 KiB.
void tell(tellings& told, std::string_view name, std::string_view output, const fileoutcome& result,
          bool reported = true);

// Takes the gathered lines; tells them all.
void tellall(tellings& told);
