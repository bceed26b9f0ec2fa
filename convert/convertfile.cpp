#include "convert/convertfile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <span>
#include <utility>

#include "convert/convertrecord.h"
#include "convert/descriptor.h"

namespace {

// Takes a descriptor opened with O_NONBLOCK; clears that flag, so that reads
// wait as any reader's do (a pipe whose writer has not written yet is not cut
// short). Gives 0 or the errno.
int blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

// Takes a FIFO opened without waiting and what says to stop (none: wait for
// ever); waits until a writer has come and written or gone (a reader opened
// without waiting hears only of writers that come after it), asking ten times
// a second. Gives 0, EINTR when stopped, or the errno of a failed wait.
int awaitwriter(int fd, const std::function<bool()>& stopped) {
  pollfd wanted{fd, POLLIN, 0};
  for (;;) {
    const int ready = poll(&wanted, 1, stopped ? 100 : -1);
    if (ready > 0) return 0;
    if (ready < 0 && errno != EINTR) return errno;
    if (stopped && stopped()) return EINTR;
  }
}

}  // namespace

openedrecord openrecord(const recordplace& place, const fifowait& fifo) {
  openedrecord opened;
  // Opening never waits and never takes a terminal; a FIFO whose writer is
  // to be waited for, as cat waits for it, is waited on once open.
  descriptor input(
      openat(place.folder, place.name,
             O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (place.followlink ? 0 : O_NOFOLLOW)));
  if (!input) {
    opened.failure = {outcome::unopened, errno};
    return opened;
  }
  if (fstat(input.get(), &opened.info) != 0) {
    opened.failure = {outcome::unreadable, errno};
    return opened;
  }
  if (fifo.wait && S_ISFIFO(opened.info.st_mode)) {
    if (const int failure = awaitwriter(input.get(), fifo.stopped); failure != 0) {
      opened.failure = {outcome::unopened, failure};
      return opened;
    }
  }
  // Reads of a regular file never wait, whatever the flag says: only the
  // others (FIFOs, devices) need it cleared.
  if (!S_ISREG(opened.info.st_mode)) {
    if (const int failure = blocking(input.get()); failure != 0) {
      opened.failure = {outcome::unreadable, failure};
      return opened;
    }
  }
  opened.file = std::move(input);
  return opened;
}

loadedrecord loadfile(const recordplace& place, const loadstart& startload, const fifowait& fifo,
                      bool raw, unsigned touchers) {
  loadedrecord file;
  const openedrecord opened = openrecord(place, fifo);
  if (opened.failure) {
    file.failure = opened.failure;
    return file;
  }
  const struct stat& info = opened.info;
  file.record = {info.st_dev, info.st_ino};
  const std::size_t expected =
      S_ISREG(info.st_mode) ? std::min(static_cast<std::size_t>(info.st_size), maxrecord) : 0;
  // A regular file is read up to its size and one byte more: a record that
  // grows meanwhile is refused rather than loaded past what it was charged.
  // Anything else is charged as its buffer grows.
  loadgrowth grow;
  if (startload)
    grow = [&](std::size_t bytes) {
      if (file.held.bytes() == 0)
        file.held = startload(loadcharge(bytes));
      else
        file.held.growto(loadcharge(bytes));
    };
  loadedbytes loaded = loadrecord(opened.file.get(), expected, maxrecord, S_ISREG(info.st_mode),
                                  grow, raw, touchers);
  if (loaded.error != 0) {
    file.failure = {outcome::unreadable, loaded.error};
    return file;
  }
  file.text = std::move(loaded.text);
  file.length = loaded.length;
  return file;
}

fileoutcome convertloaded(loadedbytes loaded, std::string& output, int defaultsize) {
  try {
    return {convertrecord(std::span<unsigned char>(loaded.text.get(), loaded.length), output,
                          defaultsize)};
  } catch (const std::bad_alloc&) {
    return {outcome::unreadable, ENOMEM};
  }
}

fileoutcome convertfile(const recordplace& record, const outputplace& output,
                        const convertoptions& options) {
  loadedrecord file = loadfile(record, {}, options.fifo);
  if (file.failure) return *file.failure;
  std::string bytes;
  if (const fileoutcome converted =
          convertloaded({std::move(file.text), file.length, 0}, bytes, options.defaultsize);
      converted.what != outcome::converted)
    return converted;
  return placeoutput(file.record, output, bytes, options.place);
}
