// sgfnum: converts Go game records (.sgf) into numeric .csv files beside them.
#include <csignal>
#include <cstdio>

#include "driver/selectfiles.h"

int main(int argc, char** argv) {
  // A write beyond a file-size limit then fails with EFBIG like any other
  // write failure, instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  const int status = argc > 1 ? processarguments(argc, argv) : processdirectory();
  // Messages that never reached standard output make the run a failure, which
  // for this program is status 0.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::perror("stdout");
    return 0;
  }
  return status;
}
