// The Python module sgfnum: packs of sgfnum-tree --pack opened as read-only
// NumPy arrays that are views into a memory map of the file, or into the
// arrays of several packs joined in memory.
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "common/markedtext.h"
#include "convert/convertrecord.h"
#include "convert/loadrecord.h"
#include "convert/outcome.h"
#include "pack/packfile.h"
#include "pack/packjoin.h"
#include "pack/packposition.h"

namespace py = pybind11;

namespace {

// A pack's bytes: a file mapped read-only into memory, unmapped when the
// last holder goes, or arrays joined in memory, owned.
struct packholder {
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  bool mapped = false;
  std::vector<unsigned char> joined;
  packholder() = default;
  packholder(const packholder&) = delete;
  packholder& operator=(const packholder&) = delete;
  ~packholder() {
    if (mapped) munmap(const_cast<unsigned char*>(bytes), size);
  }
};

// Takes a path; gives the file mapped, or raises OSError with the errno.
std::shared_ptr<packholder> mapfile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
  }
  auto mapped = std::make_shared<packholder>();
  struct stat info {};
  int error = 0;
  if (fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  } else if (info.st_size > 0) {
    void* at = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) {
      error = errno;
    } else {
      mapped->bytes = static_cast<const unsigned char*>(at);
      mapped->size = static_cast<std::size_t>(info.st_size);
      mapped->mapped = true;
    }
  }
  // The map outlives the descriptor; a failed close is said all the same.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    errno = error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
  }
  return mapped;
}

// A pack opened: its map (or its packs' arrays joined), where its arrays
// lie and the starts of each game's positions.
struct pack {
  std::string path;                // its file's, or its files' joined by ", "
  std::vector<std::string> paths;  // its file, or the files joined
  std::shared_ptr<packholder> file;
  packindex index;
  std::uint64_t games = 0;
  std::vector<std::int64_t> positionstart;
  packgames arrays;  // what positions are built from
};

// Takes the Python object of a pack and an array's name; gives the array as
// a read-only NumPy array over the map (or the joined arrays), the pack its
// base (so that they live as long as any array of them), or raises KeyError.
py::array arrayof(const py::object& self, const std::string& name) {
  const pack& p = self.cast<const pack&>();
  const packarray* found = findarray(p.index, name);
  if (found == nullptr) throw py::key_error(name);
  std::vector<py::ssize_t> shape(found->shape.begin(), found->shape.end());
  // An empty file maps nothing; its arrays (if it had any) are empty.
  static const std::array<unsigned char, 8> none{};
  const void* at = p.file->bytes != nullptr ? p.file->bytes + found->offset : none.data();
  py::array view(py::dtype(found->descr), shape, {}, at, self);
  view.attr("setflags")(py::arg("write") = false);
  return view;
}

// Takes a pack's arrays and where its positions' starts go; fills them (for
// each converted game, one position before each legal move). Gives "" or
// the first game whose legal_moves is below 0.
std::string getpositionstarts(const packgames& arrays, std::vector<std::int64_t>& starts) {
  const std::uint64_t games = arrays.size.count;
  starts.clear();
  starts.reserve(static_cast<std::size_t>(games) + 1);
  starts.push_back(0);
  std::int64_t total = 0;
  for (std::uint64_t g = 0; g < games; ++g) {
    const std::int64_t moves = arrays.legal.get(g);
    if (moves < 0) return "legal_moves below 0 at game " + std::to_string(g);
    if (arrays.outcome.get(g) == 0) total += moves;
    starts.push_back(total);
  }
  return "";
}

// Takes a path; gives the pack there, every array it needs checked against
// the others, or raises OSError (it cannot be read) or ValueError (it is
// not a pack, and why).
pack openpack(const std::string& path) {
  pack opened;
  opened.path = path;
  opened.paths = {path};
  opened.file = mapfile(path);
  opened.index = readpackindex({opened.file->bytes, opened.file->size});
  const auto notapack = [&](const std::string& why) {
    return py::value_error(path + ": not a pack: " + why);
  };
  if (!opened.index.problem.empty()) throw notapack(opened.index.problem);
  if (const std::string why =
          getpackgames(opened.index, {opened.file->bytes, opened.file->size}, opened.arrays);
      !why.empty())
    throw notapack(why);
  opened.games = opened.arrays.size.count;
  if (const std::string why = getpositionstarts(opened.arrays, opened.positionstart); !why.empty())
    throw notapack(why);
  return opened;
}

// Takes packs' paths; gives one Pack of their arrays joined in memory in
// that order (joinpacks), or raises OSError (a file cannot be read) or
// ValueError (a file is not a pack, or the packs do not join), naming the
// file and why.
pack joinpaths(const std::vector<std::string>& paths) {
  std::vector<pack> opened;
  opened.reserve(paths.size());
  for (const std::string& path : paths) opened.push_back(openpack(path));
  std::vector<joinpart> parts;
  for (const pack& p : opened) parts.push_back({{p.file->bytes, p.file->size}, &p.index});
  pack joined;
  joined.paths = paths;
  for (const std::string& path : paths) joined.path += (joined.path.empty() ? "" : ", ") + path;
  joined.file = std::make_shared<packholder>();
  std::string problem;
  {
    py::gil_scoped_release unlocked;
    joinedpack arrays = joinpacks(parts);
    problem = std::move(arrays.problem);
    if (problem.empty()) {
      joined.file->joined = std::move(arrays.bytes);
      joined.index = std::move(arrays.index);
    } else if (!paths.empty()) {
      problem = paths[arrays.failed] + ": does not join: " + problem;
    }
  }
  if (!problem.empty()) throw py::value_error(problem);
  joined.file->bytes = joined.file->joined.data();
  joined.file->size = joined.file->joined.size();
  opened.clear();
  // The joined arrays hold together as each pack's did.
  const std::span<const unsigned char> bytes(joined.file->bytes, joined.file->size);
  if (const std::string why = getpackgames(joined.index, bytes, joined.arrays); !why.empty())
    throw py::value_error(joined.path + ": " + why);
  joined.games = joined.arrays.size.count;
  if (const std::string why = getpositionstarts(joined.arrays, joined.positionstart); !why.empty())
    throw py::value_error(joined.path + ": " + why);
  return joined;
}

// Takes a pack, a game and a ply; gives the position before move ply as an
// int8 array (lines, lines), 0 empty, 1 Black, 2 White, or raises IndexError
// (a game or ply out of range) or ValueError (a refused game, a damaged
// pack).
py::array_t<std::int8_t> boardof(const pack& p, std::int64_t game, std::int64_t ply) {
  if (game < 0 || static_cast<std::uint64_t>(game) >= p.games)
    throw py::index_error("game " + std::to_string(game) + " out of range");
  const auto g = static_cast<std::uint64_t>(game);
  const int lines = linesof(p.arrays.size.get(g));
  if (ply < 0 || ply > p.arrays.legal.get(g))
    throw py::index_error("ply " + std::to_string(ply) + " out of range");
  py::array_t<std::int8_t> board({lines, lines});
  const std::string problem =
      buildboard(p.arrays, g, ply, {board.mutable_data(), static_cast<std::size_t>(lines * lines)});
  if (!problem.empty()) throw py::value_error(p.path + ": " + problem);
  return board;
}

// Takes a record's bytes and the exception for refusals; gives the .csv
// bytes exactly as sgfnum writes them for a file of those bytes, or raises
// Refused with the outcome's word as `outcome` and sgfnum's message.
py::bytes convertbytes(const py::bytes& data, const py::object& refused) {
  std::string output;
  outcome what = outcome::converted;
  {
    const std::string_view bytes = data;
    py::gil_scoped_release unlocked;
    // Loaded as a file is: up to the first 0xFF, upper-cased, the marker after.
    std::vector<unsigned char> text(bytes.begin(), bytes.end());
    text.push_back(endmarker);
    const std::size_t kept = loadchunk(text.data(), bytes.size());
    text.resize(kept);
    text.push_back(endmarker);
    what = convertrecord(text, output);
  }
  if (what != outcome::converted) {
    const outcomeinfo& about = describe(what);
    py::object error = refused(std::string(about.refusal));
    error.attr("outcome") = std::string(about.word);
    PyErr_SetObject(refused.ptr(), error.ptr());
    throw py::error_already_set();
  }
  return py::bytes(output);
}

}  // namespace

PYBIND11_MODULE(sgfnum, m) {
  m.doc() =
      "Packs of sgfnum-tree --pack, opened as read-only NumPy arrays over a memory map, or "
      "several joined in memory.";
  py::class_<pack>(
      m, "Pack",
      "A pack opened by sgfnum.open or joined by sgfnum.join: pack[name] is each of its "
      "arrays, read-only.")
      .def("__getitem__", &arrayof, py::arg("name"),
           "Takes an array's name; gives it as a read-only NumPy array over the file's map (or "
           "the joined arrays).")
      .def("__contains__",
           [](const pack& p, const std::string& name) {
             return findarray(p.index, name) != nullptr;
           })
      .def(
          "keys",
          [](const pack& p) {
            std::vector<std::string> names;
            for (const packarray& array : p.index.arrays) names.push_back(array.name);
            return names;
          },
          "The names of the pack's arrays, in the file's order.")
      .def(
          "__len__", [](const pack& p) { return p.games; }, "The pack's games.")
      .def_property_readonly(
          "positions", [](const pack& p) { return p.positionstart.back(); },
          "How many positions the pack holds: one before each legal move of each converted "
          "game.")
      .def_property_readonly(
          "position_start",
          [](const pack& p) {
            py::array_t<std::int64_t> starts(static_cast<py::ssize_t>(p.positionstart.size()));
            std::copy(p.positionstart.begin(), p.positionstart.end(), starts.mutable_data());
            return starts;
          },
          "int64, one a game and one more: game g's positions are "
          "position_start[g] to position_start[g+1].")
      .def_property_readonly(
          "path", [](const pack& p) { return p.path; },
          "The path the pack was opened from; for a joined pack, its paths joined by \", \".")
      .def_property_readonly(
          "paths", [](const pack& p) { return p.paths; },
          "The files of the pack, as a list: the one it was opened from, or those joined.")
      .def("board", &boardof, py::arg("game"), py::arg("ply"),
           "Takes a game and a ply from 0 to legal_moves[game]; gives the position before move "
           "ply (the final one at legal_moves[game]) as int8 (S, S), board[row, column]: 0 "
           "empty, 1 Black, 2 White. Raises IndexError past the game's legal moves or the "
           "pack's games, ValueError for a refused game.");
  static py::exception<std::runtime_error> refused(m, "Refused", PyExc_ValueError);
  refused.doc() =
      "A record sgfnum refuses: `outcome` is the report's word (boardsize, firstmove, "
      "movelist), the message sgfnum's.";
  m.def(
      "convert", [](const py::bytes& data) { return convertbytes(data, refused); }, py::arg("data"),
      "Takes a record's bytes; gives the .csv bytes exactly as sgfnum writes them for a file of "
      "those bytes, or raises sgfnum.Refused.");
  m.def("open", &openpack, py::arg("path"),
        "Takes a pack's path; gives the Pack, its arrays mapped, not read. Raises OSError when "
        "it cannot be read and ValueError when it is not a pack.");
  m.def("join", &joinpaths, py::arg("paths"),
        "Takes the paths of packs (one for each shard, in the order of their records' paths); "
        "gives one Pack of their arrays joined in memory, as one pack of all their records "
        "holds them: starts and record numbers shifted, duplicate found again over all the "
        "games, so that a game in two shards is one. Raises OSError when a file cannot be read "
        "and ValueError, naming the file, when it is not a pack or the packs do not join.");
}
