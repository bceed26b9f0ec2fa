// The floor of placing many outputs into one folder: COUNT small files
// named fNNNNNNN.floor made in FOLDER by THREADS threads, each the cheapest
// complete-or-absent way (an unnamed file, one write, a link to its name by
// its descriptor), as sgfnum-tree places a record's output. The kernel takes
// one lock of the folder for each link, so past a few threads this measures
// that lock. With GATE, at most that many threads make and link a file at
// once; the others wait asleep on a condition variable, as sgfnum-tree's
// workers wait at a folder's gate. Prints the wall time in seconds.
//   folderfloor FOLDER COUNT THREADS [GATE]
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fputs("usage: folderfloor FOLDER COUNT THREADS [GATE]\n", stderr);
    return 2;
  }
  const int folder = open(argv[1], O_DIRECTORY | O_RDONLY);
  if (folder < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const long count = std::stol(argv[2]);
  const long threads = std::stol(argv[3]);
  const long gate = argc == 5 ? std::stol(argv[4]) : 0;
  std::mutex lock;
  std::condition_variable left;
  long inside = 0;
  const char small[] = "4\r\n3\r\n5\r\n6\r\n7\r\n0\r\n8068\r\n6880\r\n0";
  std::atomic<long> next{0};
  std::atomic<bool> failed{false};
  const auto started = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> running;
    for (long t = 0; t < threads; ++t)
      running.emplace_back([&] {
        char name[32];
        for (long k = next++; k < count; k = next++) {
          std::snprintf(name, sizeof name, "f%07ld.floor", k);
          if (gate > 0) {
            std::unique_lock held(lock);
            left.wait(held, [&] { return inside < gate; });
            ++inside;
          }
          const int fd = openat(folder, ".", O_TMPFILE | O_WRONLY, 0666);
          if (fd < 0 || write(fd, small, sizeof small - 1) < 0 ||
              linkat(fd, "", folder, name, AT_EMPTY_PATH) != 0) {
            std::perror(name);
            failed = true;
          }
          if (fd >= 0 && close(fd) != 0) failed = true;
          if (gate > 0) {
            {
              const std::lock_guard held(lock);
              --inside;
            }
            left.notify_one();
          }
        }
      });
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::printf("%.3f\n", took.count());
  return failed ? 1 : 0;
}
