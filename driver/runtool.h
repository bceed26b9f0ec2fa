// Test helpers: scratch folders, files, and runs of the built sgfnum binary.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

// Gives a new empty folder below the system's temporary folder.
std::filesystem::path scratchdir();

void writefile(const std::filesystem::path& path, const std::string& bytes);
std::string readfile(const std::filesystem::path& path);
