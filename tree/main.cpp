// sgfnum-tree: converts every record below the given folders with a pool of
// worker threads, reporting what became of each.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "convert/fdwrite.h"
#include "convert/openstandard.h"
#include "tree/finalfile.h"
#include "tree/heldstart.h"
#include "tree/options.h"
#include "tree/pathlist.h"
#include "tree/report.h"
#include "tree/reportfile.h"
#include "tree/run.h"

namespace {

// Takes the options; gives why the --pack FILE is a usage error ("" when it
// is not): it is the --report FILE too, or a file the run reads.
std::string checkpack(const treeoptions& options) {
  if (options.pack.empty()) return "";
  const std::string named = "--pack " + options.pack + ": ";
  if (!options.report.empty() && issamefile(options.pack, options.report))
    return named + "is the --report FILE too";
  if (isreadbyrun(options.pack, options.paths, options.into)) return named + "is read by this run";
  return "";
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
    std::vector<std::string> paths;
    const char separator = options.nullseparated ? '\0' : '\n';
    if (const int failure = readpathlist(options.filesfrom, separator, paths); failure != 0) {
      writeall(2, makemessage("--files-from " + options.filesfrom + ": " + std::strerror(failure)));
      return 1;
    }
    options.listed = paths.size();
    paths.insert(paths.end(), options.paths.begin(), options.paths.end());
    options.paths = std::move(paths);
  }
  // Outputs under a folder the run searches would be found and mirrored again
  // without end: refused before anything is written, as cp -r refuses it.
  if (!options.into.empty())
    if (const auto held = findheldstart(options.into, options.paths))
      return usageerror("--into " + options.into + ": holds " + *held);
  // A report over a file the run reads would replace it, or be read back.
  if (!options.report.empty() && isreadbyrun(options.report, options.paths, options.into))
    return usageerror("--report " + options.report + ": is read by this run");
  if (const std::string refused = checkpack(options); !refused.empty()) return usageerror(refused);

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
