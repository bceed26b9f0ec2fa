// The Python module sgfnum: packs of sgfnum-tree --pack opened as read-only
// NumPy arrays that are views into a memory map of the file.
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pack/packfile.h"

namespace py = pybind11;

namespace {

// A file mapped read-only into memory, unmapped when the last holder goes.
struct mappedfile {
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
  mappedfile() = default;
  mappedfile(const mappedfile&) = delete;
  mappedfile& operator=(const mappedfile&) = delete;
  ~mappedfile() {
    if (bytes != nullptr) munmap(const_cast<unsigned char*>(bytes), size);
  }
};

// Takes a path; gives the file mapped, or raises OSError with the errno.
std::shared_ptr<mappedfile> mapfile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
  }
  auto mapped = std::make_shared<mappedfile>();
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
    }
  }
  close(fd);
  if (error != 0) {
    errno = error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
  }
  return mapped;
}

// The arrays every pack holds, with their types and whether they have one
// row a game (else G+1 starts, or any length).
struct required {
  const char* name;
  const char* descr;
  int rows;  // 0 any, 1 one a game, 2 one a game and one more
};
constexpr required packarrays[] = {
    {"size", "|i1", 1},          {"first", "|i1", 1},        {"outcome", "|i1", 1},
    {"record", "<i4", 1},        {"game", "<i4", 1},         {"moves", "|u1", 0},
    {"move_start", "<i8", 2},    {"black", "|u1", 0},        {"black_start", "<i8", 2},
    {"white", "|u1", 0},         {"white_start", "<i8", 2},  {"path", "|u1", 0},
    {"path_start", "<i8", 0},    {"komi", "<f4", 1},         {"handicap", "|i1", 1},
    {"winner", "|i1", 1},        {"win_by", "|i1", 1},       {"margin", "<f4", 1},
    {"legal_moves", "<i4", 1},   {"illegal", "|i1", 1},      {"capture_points", "|u1", 0},
    {"capture_start", "<i8", 2}, {"capture_move", "<i4", 0}, {"hash", "<u8", 1},
    {"duplicate", "<i4", 1},
};

// A pack opened: its map, where its arrays lie and the starts of each
// game's positions.
struct pack {
  std::string path;
  std::shared_ptr<mappedfile> file;
  packindex index;
  std::uint64_t games = 0;
  std::vector<std::int64_t> positionstart;
};

// Takes the Python object of a pack and an array's name; gives the array as
// a read-only NumPy array over the map, the pack its base (so that the map
// lives as long as any array of it), or raises KeyError.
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

// Takes a path; gives the pack there, every array it needs checked against
// the others, or raises OSError (it cannot be read) or ValueError (it is
// not a pack, and why).
pack openpack(const std::string& path) {
  pack opened;
  opened.path = path;
  opened.file = mapfile(path);
  opened.index = readpackindex({opened.file->bytes, opened.file->size});
  const auto notapack = [&](const std::string& why) {
    return py::value_error(path + ": not a pack: " + why);
  };
  if (!opened.index.problem.empty()) throw notapack(opened.index.problem);
  const packarray* size = findarray(opened.index, "size");
  if (size == nullptr || size->shape.size() != 1) throw notapack("no array size of one dimension");
  opened.games = size->shape[0];
  for (const required& need : packarrays) {
    const packarray* found = findarray(opened.index, need.name);
    if (found == nullptr) throw notapack(std::string("no array ") + need.name);
    if (found->descr != need.descr)
      throw notapack(std::string(need.name) + " is " + found->descr + ", not " + need.descr);
    if (need.rows != 0 &&
        (found->shape.size() != 1 || found->shape[0] != opened.games + (need.rows == 2 ? 1 : 0)))
      throw notapack(std::string(need.name) + " has not one row a game");
  }
  // The positions: for each converted game, one before each legal move.
  const packarray* legal = findarray(opened.index, "legal_moves");
  const packarray* outcome = findarray(opened.index, "outcome");
  opened.positionstart.reserve(static_cast<std::size_t>(opened.games) + 1);
  opened.positionstart.push_back(0);
  std::int64_t total = 0;
  for (std::uint64_t g = 0; g < opened.games; ++g) {
    std::int32_t moves = 0;
    std::memcpy(&moves, opened.file->bytes + legal->offset + 4 * g, 4);
    const auto code = static_cast<std::int8_t>(opened.file->bytes[outcome->offset + g]);
    if (moves < 0) throw notapack("legal_moves below 0 at game " + std::to_string(g));
    if (code == 0) total += moves;
    opened.positionstart.push_back(total);
  }
  return opened;
}

}  // namespace

PYBIND11_MODULE(sgfnum, m) {
  m.doc() = "Packs of sgfnum-tree --pack, opened as read-only NumPy arrays over a memory map.";
  py::class_<pack>(m, "Pack",
                   "A pack opened by sgfnum.open: pack[name] is each of its arrays, read-only.")
      .def("__getitem__", &arrayof, py::arg("name"),
           "Takes an array's name; gives it as a read-only NumPy array over the file's map.")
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
          "path", [](const pack& p) { return p.path; }, "The path the pack was opened from.");
  m.def("open", &openpack, py::arg("path"),
        "Takes a pack's path; gives the Pack, its arrays mapped, not read. Raises OSError when "
        "it cannot be read and ValueError when it is not a pack.");
}
