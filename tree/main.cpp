// sgfnum-tree: converts every record below the given folders with a pool of
// worker threads, reporting what became of each.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "convert/fdwrite.h"
#include "tree/heldstart.h"
#include "tree/options.h"
#include "tree/place.h"
#include "tree/report.h"
#include "tree/run.h"

namespace {

// Takes the options; gives why the --pack FILE is a usage error ("" when it
// is not): it is the --report FILE too, or a file the run reads.
std::string checkpack(const treeoptions& options) {
  if (options.pack.empty()) return "";
  const std::string named = "--pack " + escapepath(options.pack) + ": ";
  if (!options.report.empty() && issamefile(options.pack, options.report))
    return named + "is the --report FILE too";
  if (isreadbyrun(options.pack, options.paths)) return named + "is read by this run";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit makes a write fail with EFBIG, an ordinary failure.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string_view> words(argv + 1, argv + argc);
  const parsedoptions parsed = parseoptions(words);
  const auto usageerror = [](const std::string& error) {
    writeall(2, "sgfnum-tree: " + error + "\n" + usagetext());
    return 2;
  };
  if (!parsed.error.empty()) return usageerror(parsed.error);
  if (parsed.options.help) return writeall(1, helptext()) == 0 ? 0 : 1;
  if (parsed.options.version) return writeall(1, "sgfnum-tree " SGFNUM_VERSION "\n") == 0 ? 0 : 1;
  // Outputs under a folder the run searches would be found and mirrored again
  // without end: refused before anything is written, as cp -r refuses it.
  if (!parsed.options.into.empty())
    if (const auto held = findheldstart(parsed.options.into, parsed.options.paths))
      return usageerror("--into " + escapepath(parsed.options.into) + ": holds " +
                        escapepath(*held));
  if (const std::string refused = checkpack(parsed.options); !refused.empty())
    return usageerror(refused);
  if (std::getenv("SGFNUM_JOBS") != nullptr)
    writeall(2, "sgfnum-tree: SGFNUM_JOBS is no longer read; use -j N\n");

  // The signals are taken by one watching thread, with sigtimedwait: blocked
  // here, before any thread starts, so that every thread inherits the mask.
  const int wakeup = SIGRTMIN;
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, wakeup);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  return runtree(parsed.options, blocked, wakeup);
}
