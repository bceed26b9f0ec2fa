#include "driver/selectfiles.h"

#include <dirent.h>

#include <cstdio>

#include "convert/issgf.h"
#include "driver/processfile.h"

namespace {

// Prints "processing NAME" and a line feed on standard output.
void announce(const char* name) {
  std::fputs("processing ", stdout);
  std::fputs(name, stdout);
  std::fputc('\n', stdout);
}

// Takes the mode of new outputs, a run's claims and its folder cache; gives
// the options that convert the run's records with them.
convertoptions runoptions(mode_t mode, claimtable& claims, foldercache& folders) {
  convertoptions options;
  options.place.mode = mode;
  options.place.folders = &folders;
  options.place.claimoutput = [&claims](const outputid& output, const recordid& record) {
    return claimoutput(claims, output, record);
  };
  options.place.settleclaim = [&claims](const outputid& output, int error) {
    settleclaim(claims, output, error);
  };
  return options;
}

}  // namespace

int processarguments(int argc, const char* const* argv, mode_t mode) {
  // Every argument is a path, even one starting with '-': there are no options.
  claimtable claims;
  foldercache folders;
  convertoptions options = runoptions(mode, claims, folders);
  // A FIFO named here is read as cat reads one: its open waits for a writer
  // (SIGINT, left to its default, still ends the run).
  options.fifo.wait = true;
  for (int k = 1; k < argc; ++k) {
    announce(argv[k]);
    processfile(argv[k], options);
  }
  return 1;
}

int processdirectory(mode_t mode) {
  DIR* listing = opendir(".");
  if (listing == nullptr) {
    std::fputs("could not open current directory\n\n", stdout);
    return 0;
  }
  claimtable claims;
  foldercache folders;
  const convertoptions options = runoptions(mode, claims, folders);
  while (const dirent* entry = readdir(listing)) {
    if (!issgf(entry->d_name)) continue;
    announce(entry->d_name);
    processfile(entry->d_name, options);
  }
  if (closedir(listing) != 0) {
    std::fflush(stdout);
    std::perror("closedir");
    return 0;
  }
  return 1;
}
