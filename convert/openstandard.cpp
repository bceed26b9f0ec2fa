#include "convert/openstandard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int openstandard() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is fd, since those below it are open.
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0) return errno;
    if (null != fd) {
      const int moved = dup2(null, fd);
      const int failure = errno;
      close(null);
      if (moved < 0) return failure;
    }
  }
  return 0;
}
