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

void writefile(const std::filesystem::path& path, const std::string& bytes);
std::string readfile(const std::filesystem::path& path);
