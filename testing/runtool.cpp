/*
 * Runs commands for tests and captures their results. runtool puts the SGFNUM_BIN path before its
 * arguments and hands them to runcommand, which forks, sends both output streams to scratch files
 * and reads them back once the child has ended. asrunner and aftershell only rewrite a command's
 * word list, so their results can be nested; an asrunner must outlive the run, because its folder
 * holds the copied files.
 */
#include "testing/runtool.h"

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
  const scratchfolder tmp;
  const std::string outpath = tmp / "out";
  const std::string errpath = tmp / "err";
  std::vector<char*> argv;
  // The pointers go into the strings of words, so words must stay unchanged until execv.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    // With files instead of pipes, the child cannot stall on a full pipe while the parent only
    // waits. They are opened before the command changes its user, so one run as nobody can still
    // write to them.
    const int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(dir.c_str()) != 0)
      _exit(127);
    // execv does not search PATH, and a relative program path is resolved from dir after the
    // chdir. It returns only on failure, which the parent sees as status 127.
    execv(argv[0], argv.data());
    _exit(127);
  }
  toolrun run;
  int status = 0;
  // A child killed by a signal, or a failed fork, leaves the status at -1.
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
    run.status = WEXITSTATUS(status);
  run.out = readfile(outpath);
  run.err = readfile(errpath);
  return run;
}

asrunner::asrunner(runner who) : who_(geteuid() == 0 ? who : runner::self) {
  if (who_ != runner::nobody) return;
  // The copy's folder must be reachable by nobody; the scratch folder is not.
  std::filesystem::permissions(
      open_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                 std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                 std::filesystem::perms::others_exec);
}

std::vector<std::string> asrunner::operator()(std::vector<std::string> command) const {
  if (who_ != runner::nobody) return command;
  // The closing slash keeps out a neighbour with a longer name: /b/build/ is no prefix of
  // /b/build2/x.
  const std::string built = std::filesystem::path(SGFNUM_BIN).parent_path().string() + "/";
  // Takes a path; gives the copy that nobody can reach when it names a file
  // of the build folder, else the path as it is.
  const auto reachable = [&](const std::string& path) {
    if (!path.starts_with(built) || !std::filesystem::is_regular_file(path)) return path;
    const std::filesystem::path copy = open_ / std::filesystem::path(path).filename();
    if (!std::filesystem::exists(copy)) std::filesystem::copy_file(path, copy);
    return copy.string();
  };
  for (std::string& word : command) {
    // In A=/b/x the equals sign at 1 comes before the slash at 2, so only the value is replaced.
    // In /b/x=y the slash comes first, and the whole word is taken as a path.
    const std::size_t equals = word.find('=');
    word = equals != std::string::npos && word.find('/') > equals
               ? word.substr(0, equals + 1) + reachable(word.substr(equals + 1))
               : reachable(word);
  }
  std::vector<std::string> words{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                 "--clear-groups"};
  words.insert(words.end(), command.begin(), command.end());
  return words;
}

std::vector<std::string> aftershell(const std::string& line, std::vector<std::string> command) {
  // The last sh becomes $0, so the command's words start at $1 and "$@" holds them all. exec keeps
  // the process, so the exit status is the command's own.
  std::vector<std::string> words{"/bin/sh", "-c", line + "; exec \"$@\"", "sh"};
  words.insert(words.end(), command.begin(), command.end());
  return words;
}

void giveto(runner who, const std::filesystem::path& path) {
  if (who != runner::nobody || geteuid() != 0) return;
  if (lchown(path.c_str(), 65534, 65534) != 0)
    throw std::runtime_error("cannot give away " + path.string());
  // A link to a folder stops here, so nothing below its target changes owner.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
    if (lchown(entry.path().c_str(), 65534, 65534) != 0)
      throw std::runtime_error("cannot give away " + entry.path().string());
}

scratchfolder::scratchfolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sgfnum-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  where = pattern;
}

scratchfolder::~scratchfolder() {
  // A test may have left a folder below it unreadable; give every folder its
  // owner's rights back first so that the removal reaches everything.
  std::error_code ignored;
  std::filesystem::permissions(where, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  for (auto it = std::filesystem::recursive_directory_iterator(
           where, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The rights are given before the increment descends into the folder. Links are left out
    // because permissions would follow them and change a target outside.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(where, ignored);
}

void writefile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings out a late write error that the destructor would swallow; a failed open
  // ends here too.
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string readfile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}
