// sgfnum-tree: converts every record below the given folders with a pool of
// worker threads, reporting what became of each.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "convert/descriptor.h"
#include "convert/fdwrite.h"
#include "convert/openfolder.h"
#include "convert/openstandard.h"
#include "convert/paths.h"
#include "tree/finalfile.h"
#include "tree/heldstart.h"
#include "tree/options.h"
#include "tree/pathlist.h"
#include "tree/place.h"
#include "tree/report.h"
#include "tree/reportfile.h"
#include "tree/run.h"

namespace {

// Takes which option names a file the run writes at its end, the file and
// the options; gives why it is a usage error ("" when it is not): the run
// reads it, or may write an output there.
std::string checkfinal(std::string_view option, const std::string& file,
                       const treeoptions& options) {
  const std::string named = std::string(option) + " " + file + ": ";
  switch (findclash(file, options.paths, options.into)) {
    case finalclash::read: return named + "is read by this run";
    case finalclash::output: return named + "may be an output of this run";
    case finalclash::none: break;
  }
  return "";
}

// Takes the options; gives why the PATHs, DIR and the files written at the
// end make a usage error ("" when they do not).
std::string checkpaths(const treeoptions& options) {
  // Outputs under a folder the run searches would be found and mirrored
  // again without end: refused before anything is written, as cp -r
  // refuses it.
  if (!options.into.empty())
    if (const auto held = findheldstart(options.into, options.paths))
      return "--into " + options.into + ": holds " + *held;
  // A report or a pack over a file the run reads would replace it, or be
  // read back; over an output, be replaced by it or replace it.
  if (!options.report.empty())
    if (std::string refused = checkfinal("--report", options.report, options); !refused.empty())
      return refused;
  if (options.pack.empty()) return "";
  if (!options.report.empty() && issamefile(options.pack, options.report))
    return "--pack " + options.pack + ": is the --report FILE too";
  return checkfinal("--pack", options.pack, options);
}

// Takes --into DIR; gives whether DIR, or where mkdir -p would begin to
// make it (the nearest folder above it that exists), is a folder of devices.
bool isintodevices(const std::string& into) {
  std::string nearest = into;
  for (;;) {
    const descriptor folder(open(nearest.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder) return isdevicefolder(folder.get());
    std::string above(splitpath(nearest).folder);
    if (above == nearest) return false;
    nearest = std::move(above);
  }
}

// Takes the folders made, from the top; removes them, the deepest first.
void removefolders(const std::vector<std::string>& made) {
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) rmdir(folder->c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard stream would be the first
  // file opened, and messages would land in it.
  if (const int failure = openstandard(); failure != 0) {
    writeall(2, makemessage(std::string("/dev/null: ") + std::strerror(failure)));
    return 1;
  }
  // A file-size limit makes a write fail with EFBIG, and a closed pipe with
  // EPIPE: ordinary failures, told and counted, that do not end the run.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  // libarchive turns each zip member's time into local time; with TZ unset
  // the C library looks at /etc/localtime again for every member, under a
  // lock all threads share. Naming that same file reads it once. Nothing
  // the program writes depends on the zone, and this is set before any
  // thread starts.
  if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
  std::vector<std::string_view> words(argv + 1, argv + argc);
  const parsedoptions parsed = parseoptions(words);
  const auto usageerror = [](const std::string& error) {
    writeall(2, makemessage(error) + std::string(helphint));
    return 2;
  };
  if (!parsed.error.empty()) return usageerror(parsed.error);
  if (parsed.options.help) return writeall(1, helptext()) == 0 ? 0 : 1;
  if (parsed.options.version) return writeall(1, versiontext()) == 0 ? 0 : 1;
  if (std::getenv("SGFNUM_JOBS") != nullptr)
    writeall(2, makemessage("SGFNUM_JOBS is no longer read; use -j N"));

  // The list is read before the signals are blocked, so that SIGINT ends a
  // wait for a slow writer at once.
  treeoptions options = parsed.options;
  if (!options.filesfrom.empty()) {
    const std::string named = "--files-from " + options.filesfrom + ": ";
    int failure = 0;
    std::size_t nulline = 0;
    try {
      std::vector<std::string> paths;
      const char separator = options.nullseparated ? '\0' : '\n';
      failure = readpathlist(options.filesfrom, separator, paths, nulline);
      if (failure == 0) {
        options.listed = paths.size();
        paths.insert(paths.end(), options.paths.begin(), options.paths.end());
        options.paths = std::move(paths);
      }
    } catch (const std::bad_alloc&) {
      failure = ENOMEM;
    }
    // One path cut at its first NUL would be taken for the whole list.
    if (failure == nulinline)
      return usageerror(named + "line " + std::to_string(nulline) +
                        " holds a NUL byte; use -0 for a list made by -print0");
    if (failure != 0) {
      writeall(2, makemessage(named + std::strerror(failure)));
      return 1;
    }
  }
  try {
    if (const std::string refused = checkpaths(options); !refused.empty())
      return usageerror(refused);
    // DIR is made and opened once, before anything is read: a DIR that
    // cannot be is one failure, not one per record.
    if (!options.into.empty()) {
      if (isintodevices(options.into)) {
        writeall(2, makemessage("--into " + options.into +
                                ": in a folder of devices (devtmpfs, procfs or sysfs), where no "
                                "file is made"));
        return 1;
      }
      std::vector<std::string> made;
      int failure = makefolders(options.into, made);
      if (failure == 0) failure = openfolderat(AT_FDCWD, options.into.c_str(), true).error;
      if (failure != 0) {
        removefolders(made);
        writeall(2, makemessage("--into " + options.into + ": " + std::strerror(failure)));
        return 1;
      }
      // A DIR made now is one more folder to tell start folders by: it may
      // be one of them (--into out games out), or hold the report.
      if (!made.empty())
        if (const std::string refused = checkpaths(options); !refused.empty()) {
          removefolders(made);
          return usageerror(refused);
        }
    }
  } catch (const std::bad_alloc&) {
    writeall(2, makemessage(std::strerror(ENOMEM)));
    return 1;
  }

  // The signals are taken by one watching thread, with sigtimedwait: blocked
  // here, before any thread starts, so that every thread inherits the mask.
  // SIGHUP is taken like SIGTERM, unless it is ignored (as under nohup).
  const int wakeup = SIGRTMIN;
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  struct sigaction hangup {};
  if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
    sigaddset(&blocked, SIGHUP);
  sigaddset(&blocked, wakeup);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  return runtree(options, blocked, wakeup);
}
