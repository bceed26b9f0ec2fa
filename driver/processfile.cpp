#include "driver/processfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "driver/convertrecord.h"
#include "driver/getnewname.h"
#include "driver/loadrecord.h"
#include "driver/outputfile.h"
#include "driver/stdiofile.h"

namespace {

// Messages on standard error follow whatever standard output holds, so that
// both streams read in order on one terminal.
void complain(const char* message) {
  std::fflush(stdout);
  std::fputs(message, stderr);
}

}  // namespace

void processfile(const char* path) {
  stdiofile input(std::fopen(path, "r"));
  if (!input) {
    std::fputs("file not found", stdout);
    return;
  }
  const std::string outputpath = getnewname(path);
  std::size_t length = 0;
  auto loaded = loadrecord(input.get(), length);
  input.reset();

  std::string output;
  switch (convertrecord(std::move(loaded), length, output)) {
    case badboardsize: complain("\nboardsize not supported\n\n"); return;
    case nofirstmove: complain("\ncould not determine who makes the first move\n\n"); return;
    case badmovelist:
      // The ';' that opens the refused node, then the message.
      std::fputc(';', stdout);
      complain("\nerror while parsing the file\n\n");
      return;
    case converted: break;
  }
  // A record named NAME.csv would be its own output: it is kept, not replaced.
  const int failure = outputpath == path ? EEXIST : writeoutput(outputpath, output);
  if (failure != 0) {
    const std::string message =
        "\ncould not write " + outputpath + ": " + std::strerror(failure) + "\n\n";
    complain(message.c_str());
  }
}
