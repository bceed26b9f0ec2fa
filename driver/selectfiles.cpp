#include "driver/selectfiles.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "convert/claims.h"
#include "convert/getnewname.h"
#include "convert/listfolder.h"
#include "convert/openfolder.h"
#include "convert/paths.h"
#include "convert/recordnames.h"
#include "driver/processfile.h"

namespace {

// Prints "processing NAME" and a line feed on standard output.
void announce(const char* name) {
  std::fputs("processing ", stdout);
  std::fputs(name, stdout);
  std::fputc('\n', stdout);
}

// Takes a run's claims and its folder cache; gives the options that convert
// the run's records with them.
convertoptions runoptions(claimtable& claims, foldercache& folders) {
  convertoptions options;
  options.place.folders = &folders;
  options.place.claimoutput = [&claims](const outputid& output, const recordid& record) {
    return claimoutput(claims, output, record);
  };
  options.place.settleclaim = [&claims](const outputid& output, int error) {
    settleclaim(claims, output, error);
  };
  options.place.releaseoutput = [&claims](const outputid& output, const recordid& record) {
    releaseclaim(claims, output, record);
  };
  return options;
}

// Takes a listing's entry type; gives what it says of an output's name.
listed seenas(unsigned char type) { return type == DT_REG ? listed::regular : listed::other; }

}  // namespace

int processarguments(int argc, const char* const* argv) {
  // Every argument is a path, even one starting with '-': there are no options.
  claimtable claims;
  foldercache folders;
  convertoptions options = runoptions(claims, folders);
  // A FIFO named here is read as cat reads one: it waits for a writer
  // (SIGINT, left to its default, still ends the run).
  options.fifo.wait = true;
  for (int k = 1; k < argc; ++k) {
    announce(argv[k]);
    // The output's folder is opened once for a run of records in it, by the
    // path as given; the output is then placed relative to it.
    const std::string outputpath = getnewname(argv[k]);
    const pathparts parts = splitpath(outputpath);
    int foldererror = 0;
    outputplace output;
    output.folder = cachedfolder(folders, parts.folder, foldererror);
    output.name = parts.name;
    output.seen = listed::unlisted;
    // A record named NAME.csv would be its own output.
    output.isrecord = outputpath == argv[k];
    processfile(argv[k], {AT_FDCWD, argv[k], true}, output, foldererror, options);
  }
  return 1;
}

int processdirectory() {
  // The current folder by its descriptor, and its whole listing before
  // anything is converted: records are converted in the listing's order, and
  // an output whose name the listing lacks is written without looking first.
  openedfolder here = openfolderat(AT_FDCWD, ".", true);
  if (!here.folder) {
    std::fputs("could not open current directory\n\n", stdout);
    return 0;
  }
  const int fd = here.folder->fd.get();
  const folderlisting listing = listfolder(fd);
  claimtable claims;
  foldercache folders;
  const convertoptions options = runoptions(claims, folders);
  for (const listedentry& entry : listing.entries) {
    if (!issgf(entry.name)) continue;
    announce(entry.name.c_str());
    const std::string outputname = getnewname(entry.name);
    outputplace output;
    output.folder = here.folder.get();
    output.name = outputname;
    const listedentry* there = findlisted(listing, outputname);
    // A listing cut short says nothing of the names it did not reach.
    output.seen = there != nullptr     ? seenas(there->type)
                  : listing.error == 0 ? listed::absent
                                       : listed::other;
    output.isrecord = outputname == entry.name;
    // A link the listing shows (or an entry of no given type) is followed,
    // as the record it names; anything else is opened only as itself.
    const bool link = entry.type == DT_LNK || entry.type == DT_UNKNOWN;
    processfile(entry.name.c_str(), {fd, entry.name.c_str(), link}, output, 0, options);
  }
  // The listing's own end: its descriptor closed, checked.
  if (const int failure = here.folder->fd.close(); failure != 0) {
    std::fflush(stdout);
    errno = failure;
    std::perror("closedir");
    return 0;
  }
  return 1;
}
