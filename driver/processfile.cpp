#include "driver/processfile.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "convert/convertfile.h"
#include "convert/getnewname.h"

namespace {

// Messages on standard error follow whatever standard output holds, so that
// both streams read in order on one terminal.
void complain(const std::string& message) {
  std::fflush(stdout);
  std::fputs(message.c_str(), stderr);
}

}  // namespace

void processfile(const char* path, const recordplace& record, const outputplace& output,
                 int foldererror, const convertoptions& options) {
  const fileoutcome result = output.folder != nullptr
                                 ? convertfile(record, output, options)
                                 : fileoutcome{outcome::unwritten, foldererror};
  switch (result.what) {
    case outcome::converted:
    case outcome::unchanged: return;
    case outcome::unopened: std::fputs("file not found", stdout); return;
    case outcome::movelist:
      // The ';' that opens the refused node, then the message.
      std::fputc(';', stdout);
      [[fallthrough]];
    case outcome::boardsize:
    case outcome::firstmove:
      complain(std::string(1, '\n').append(describe(result.what).refusal).append("\n\n"));
      return;
    case outcome::unreadable:
      complain("\ncould not read " + std::string(path) + ": " + describeerror(result.error) +
               "\n\n");
      return;
    case outcome::unwritten:
      complain("\ncould not write " + getnewname(path) + ": " + std::strerror(result.error) +
               "\n\n");
      return;
  }
}
