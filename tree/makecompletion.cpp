// makecompletion FILE: writes sgfnum-tree's bash completion script, made from
// the same table of options as --help, into FILE. Run by the build.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "convert/descriptor.h"
#include "convert/fdwrite.h"
#include "tree/completion.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    writeall(2, "usage: makecompletion FILE\n");
    return 2;
  }
  descriptor file(open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  int failure = file ? writeall(file.get(), completionscript()) : errno;
  if (file && failure == 0) failure = file.close();
  if (failure == 0) return 0;
  writeall(2, "makecompletion: " + std::string(argv[1]) + ": " + std::strerror(failure) + "\n");
  return 1;
}
