// Support for tests: scratch folders that clean up after themselves, whole
// files, and runs of the built programs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A new empty folder below the system's temporary folder, removed with all
// it holds when its holder goes, even when a failed assertion ends the test.
class scratchfolder {
 public:
  scratchfolder();
  ~scratchfolder();
  scratchfolder(const scratchfolder&) = delete;
  scratchfolder& operator=(const scratchfolder&) = delete;

  const std::filesystem::path& path() const { return where; }
  operator const std::filesystem::path&() const { return where; }
  std::filesystem::path operator/(const std::filesystem::path& below) const {
    return where / below;
  }

 private:
  std::filesystem::path where;
};

struct toolrun {
  int status = -1;  // exit status, or -1 when the process did not exit
  std::string out;
  std::string err;
};

// Runs argv (its first word the program's path) in dir, stdin from
// /dev/null, and gives its exit status and both streams.
toolrun runcommand(const std::filesystem::path& dir, std::vector<std::string> argv);

// Runs the built sgfnum in dir with the given arguments (stdin from
// /dev/null) and gives its exit status and both streams.
toolrun runtool(const std::filesystem::path& dir, const std::vector<std::string>& args);

// Who runs a command: this process's user, or the unprivileged user nobody.
enum class runner { self, nobody };

// Takes a runner and a command; gives the command that runs it as that
// runner. As nobody, root runs it through setpriv, with every file of the
// build folder that it names (the programs, a preloaded library, also as the
// value of NAME=VALUE) replaced by a copy in a folder open to all, held by
// the holder: the build folder may lie where nobody cannot reach. Anyone but
// root is unprivileged already and runs it as themself.
class asrunner {
 public:
  explicit asrunner(runner who);
  asrunner(const asrunner&) = delete;
  asrunner& operator=(const asrunner&) = delete;
  std::vector<std::string> operator()(std::vector<std::string> command) const;

 private:
  runner who_;
  scratchfolder open_;
};

// Takes a shell command line and a command; gives a command that runs the
// line in /bin/sh (to set a umask or a limit) and then execs the command.
std::vector<std::string> aftershell(const std::string& line, std::vector<std::string> command);

// Takes a runner and a path; when the runner is nobody and this process is
// root, gives the path and everything below it (links themselves, not their
// targets) to nobody, so that a run as nobody owns what it finds there.
void giveto(runner who, const std::filesystem::path& path);

void writefile(const std::filesystem::path& path, const std::string& bytes);
std::string readfile(const std::filesystem::path& path);
