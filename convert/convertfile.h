// One record converted and its output written: the per-file work that both
// programs share, in three steps that can be called apart (load, convert,
// place). It prints nothing; the caller reports the outcome.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "convert/budget.h"
#include "convert/descriptor.h"
#include "convert/loadrecord.h"
#include "convert/outcome.h"
#include "convert/placeoutput.h"

// How a record that is a FIFO is opened.
struct fifowait {
  // Whether the open waits for a writer, as cat's does (a FIFO the user named);
  // otherwise it never waits, and a FIFO with no writer reads as empty.
  bool wait = false;
  // While waiting: asked ten times a second, and the wait ends (unopened,
  // EINTR) once it gives true. When empty, the wait lasts until a writer comes.
  std::function<bool()> stopped;
};

struct convertoptions {
  // How the output is put in its place: the claims and the folder cache.
  placeoptions place;
  // How a record that is a FIFO is opened.
  fifowait fifo;
  // The board-size code of a record with no "SZ[" (see convertrecord); 0: refused.
  int defaultsize = 0;
};

// One record loaded, or why it was not: what a record file gives, and in
// sgfnum-tree every source of records alike (a compressed file, an
// archive's member).
struct loadedrecord {
  recordid record;  // its file, once opened (an archive's member: the archive and its number there)
  std::unique_ptr<unsigned char[]> text;  // its marked text, when loaded
  std::size_t length = 0;                 // the marked text's length, the end marker included
  charge held;                            // what it holds of a budget, released when it is dropped
  std::optional<fileoutcome> failure;     // why it is not loaded, with its reason; none when it is
};

// Called once a record is open, before its first buffer is had, with what
// loading costs (loadcharge of the bytes that buffer holds); gives the
// charge that holds that, and may wait. Loading grows the charge before
// each time it grows the buffer, and the loaded record holds it. None:
// nothing is charged.
using loadstart = std::function<charge(std::uint64_t cost)>;

// Where a record is read from: a name relative to an open folder.
struct recordplace {
  int folder = AT_FDCWD;   // the descriptor the name is relative to (AT_FDCWD for a path)
  const char* name = "";   // the record's name there
  bool followlink = true;  // a link at the name is followed (else ELOOP)
};

// A record's file, opened for reading.
struct openedrecord {
  descriptor file;                     // reads wait as any reader's do; none on failure
  struct stat info {};                 // its status
  std::optional<fileoutcome> failure;  // unopened or unreadable with the errno; none when open
};

// Takes where a record is and how a FIFO is opened; opens it, never taking a
// terminal and never waiting but for a FIFO's writer when asked (once it is
// open and known to be a FIFO), and reads its status. Gives it open, or the
// failure.
openedrecord openrecord(const recordplace& place, const fifowait& fifo = {});

// Takes where a record is, what starts its charge (see loadstart; none when
// empty), how a FIFO is opened, whether it is loaded raw and the threads
// that may touch a large buffer's pages (see loadrecord);
// opens it, never taking a terminal and never waiting but for a FIFO's writer
// when asked (once it is open and known to be a FIFO), and loads it, bounded
// by maxrecord. Gives the loaded text and the record's identity, or the
// failure; the file is closed before it returns.
loadedrecord loadfile(const recordplace& place, const loadstart& startload = {},
                      const fifowait& fifo = {}, bool raw = false, unsigned touchers = 1);

// Takes a loaded marked text, whose buffer it releases before returning, and
// where the output goes, and the board-size code of a text with no "SZ[";
// converts it (see convertrecord). Gives converted with the output's bytes, a
// refusal, or unreadable with ENOMEM when there is no memory for the output.
fileoutcome convertloaded(loadedbytes loaded, std::string& output, int defaultsize = 0);

// Takes where a record is, where its output goes and the options; loads,
// converts and places the output (see
// loadfile, convertloaded and placeoutput), giving what became of it. No memory for the record or
// its output is an outcome (unreadable, ENOMEM), not an exception. Every file and buffer it
// acquires is released before it returns.
fileoutcome convertfile(const recordplace& record, const outputplace& output,
                        const convertoptions& options);
