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

// A record loaded from its file.
struct loadedfile {
  std::optional<fileoutcome> failure;  // unopened or unreadable with the errno; none when loaded
  recordid record;                     // the file that was opened
  loadedrecord loaded;                 // its marked text
};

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

// Takes where a record is, what to call with what loading it costs (see
// convertoptions::chargeload; none when empty) and how a FIFO is opened;
// opens it, never taking a terminal and never waiting but for a FIFO's writer
// when asked (once it is open and known to be a FIFO), and loads it, bounded
// by maxrecord. Gives the loaded text and the record's identity, or the
// failure; the file is closed before it returns.
loadedfile loadfile(const recordplace& place,
                    const std::function<void(std::uint64_t charge)>& chargeload,
                    const fifowait& fifo = {});

// Takes a loaded marked text, whose buffer it releases before returning, and
// where the output goes, and the board-size code of a text with no "SZ[";
// converts it (see convertrecord). Gives converted with the output's bytes, a
// refusal, or unreadable with ENOMEM when there is no memory for the output.
fileoutcome convertloaded(loadedrecord loaded, std::string& output, int defaultsize = 0);

// Takes where a record is, where its output goes and the options; loads,
// converts and places the output (see
// loadfile, convertloaded and placeoutput), giving what became of it. No memory for the record or
// its output is an outcome (unreadable, ENOMEM), not an exception. Every file and buffer it
// acquires is released before it returns.
fileoutcome convertfile(const recordplace& record, const outputplace& output,
                        const convertoptions& options);
