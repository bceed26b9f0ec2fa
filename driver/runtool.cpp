/*
 * Runs a program in a child process and collects its exit status and output through files in a
 * fresh scratch folder, which is removed once both are read back. Output goes to files, not pipes,
 * so a child that prints a lot cannot block while the parent waits.
 */
#include "driver/runtool.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

toolrun runtool(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> words{SGFNUM_BIN};
  words.insert(words.end(), args.begin(), args.end());
  return runcommand(dir, words);
}

toolrun runcommand(const std::filesystem::path& dir, std::vector<std::string> words) {
  const auto tmp = scratchdir();
  const std::string outpath = tmp / "out";
  const std::string errpath = tmp / "err";
  std::vector<char*> argv;
  // These pointers borrow from words, which must stay unchanged until execv.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed setup step surfaces as status 127, as a failed execv does; _exit keeps the child
    // from flushing stdio buffers copied from the parent.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0 || chdir(dir.c_str()) != 0)
      _exit(127);
    // No PATH search happens, and a relative program path resolves against dir after the chdir.
    execv(argv[0], argv.data());
    _exit(127);
  }
  toolrun run;
  int status = 0;
  // Death by signal or a failed fork leaves status at -1.
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
    run.status = WEXITSTATUS(status);
  run.out = readfile(outpath);
  run.err = readfile(errpath);
  std::filesystem::remove_all(tmp);
  return run;
}

std::filesystem::path scratchdir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sgfnum-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void writefile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string readfile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  // A file that cannot be opened yields an empty string.
  bytes << file.rdbuf();
  return bytes.str();
}
