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
#include "pack/packdiagram.h"
#include "pack/packfeatures.h"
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
  if (const std::string why = countpositions(opened.arrays, opened.positionstart); !why.empty())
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
  if (const std::string why = countpositions(joined.arrays, joined.positionstart); !why.empty())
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

// Takes a Python object that should be an integer or an array of them;
// gives it as a one-dimensional int64 array, or raises TypeError.
py::array_t<std::int64_t> integersof(const py::object& given, const char* name) {
  py::array values = py::array::ensure(given);
  if (!values) throw py::type_error(std::string(name) + " must be an array of integers");
  const char kind = values.dtype().kind();
  if (values.size() > 0 && kind != 'i' && kind != 'u')
    throw py::type_error(std::string(name) + " must be an array of integers, not " +
                         std::string(py::str(values.dtype())));
  if (values.ndim() != 1) throw py::value_error(std::string(name) + " must be one-dimensional");
  return py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(values);
}

// Takes a pack, position numbers, the planes' history, a symmetry (an
// integer or one a position) and threads; gives (x, policy, value) as
// buildfeatures fills them, or raises IndexError (a position out of range),
// ValueError (a history outside 1 to 8, a symmetry outside 0 to 7, jobs
// below 1, positions of different board sizes, a damaged pack) or
// TypeError.
py::tuple featuresof(const pack& p, const py::object& index, int history,
                     const py::object& symmetry, int jobs) {
  if (history < 1 || history > mosthistory)
    throw py::value_error("history " + std::to_string(history) + " outside 1 to 8");
  if (jobs < 1) throw py::value_error("jobs " + std::to_string(jobs) + " below 1");
  const py::array_t<std::int64_t> positions = integersof(index, "index");
  const auto count = static_cast<std::size_t>(positions.size());
  featureask ask;
  ask.positions = {positions.data(), count};
  ask.history = history;
  ask.threads = static_cast<unsigned>(jobs);
  std::vector<std::uint8_t> each;
  const py::array scalar = py::array::ensure(symmetry);
  if (!scalar || scalar.ndim() == 0) {
    const char kind = scalar ? scalar.dtype().kind() : '?';
    if (kind != 'i' && kind != 'u' && kind != 'b')
      throw py::type_error("symmetry must be an integer or an array of them");
    const auto given = scalar.attr("item")().cast<long long>();
    if (given < 0 || given >= symmetries)
      throw py::value_error("symmetry " + std::to_string(given) + " outside 0 to 7");
    ask.symmetry = static_cast<int>(given);
  } else {
    const py::array_t<std::int64_t> given = integersof(symmetry, "symmetry");
    if (static_cast<std::size_t>(given.size()) != count)
      throw py::value_error("symmetry holds " + std::to_string(given.size()) + " items for " +
                            std::to_string(count) + " positions");
    each.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
      const std::int64_t s = given.data()[n];
      if (s < 0 || s >= symmetries)
        throw py::value_error("symmetry " + std::to_string(s) + " outside 0 to 7");
      each.push_back(static_cast<std::uint8_t>(s));
    }
    ask.each = each;
  }
  featurefault fault;
  std::vector<std::uint64_t> games;
  int found = 0;
  {
    py::gil_scoped_release unlocked;
    found = linesofpositions(p.arrays, p.positionstart, ask.positions, games, fault, ask.threads);
  }
  ask.games = games;
  const auto said = [&] { return "index[" + std::to_string(fault.at) + "]: " + fault.why; };
  if (fault.what == featurefault::kind::outside) throw py::index_error(said());
  if (fault.what != featurefault::kind::none) throw py::value_error(p.path + ": " + said());
  // No positions: planes of the pack's first board size, or 19 lines.
  const int lines = found != 0 ? found : 19;
  const auto n = static_cast<py::ssize_t>(count);
  py::array_t<std::uint8_t> x({n, static_cast<py::ssize_t>(2 * history + 1),
                               static_cast<py::ssize_t>(lines), static_cast<py::ssize_t>(lines)});
  py::array_t<std::int16_t> policy(n);
  py::array_t<std::int8_t> value(n);
  const featureout out{{x.mutable_data(), static_cast<std::size_t>(x.size())},
                       {policy.mutable_data(), count},
                       {value.mutable_data(), count}};
  {
    py::gil_scoped_release unlocked;
    fault = buildfeatures(p.arrays, p.positionstart, ask, lines, out);
  }
  if (fault.what != featurefault::kind::none) throw py::value_error(p.path + ": " + said());
  return py::make_tuple(x, policy, value);
}

// Takes a pack, a game and a ply; gives the SVG of the position before move
// ply, move ply - 1 marked unless it was a pass, or raises as boardof does.
std::string svgof(const pack& p, std::int64_t game, std::int64_t ply) {
  const py::array_t<std::int8_t> board = boardof(p, game, ply);
  const auto g = static_cast<std::uint64_t>(game);
  const int lines = linesof(p.arrays.size.get(g));
  int lastpoint = -1;
  if (ply > 0) {
    // boardof has checked that the game's moves lie inside the array and
    // that each of its first ply lies on the board or is a pass.
    const std::uint64_t k =
        static_cast<std::uint64_t>(p.arrays.movestart.get(g)) + static_cast<std::uint64_t>(ply) - 1;
    const int column = p.arrays.moves.at[2 * k] - 'A', row = p.arrays.moves.at[2 * k + 1] - 'A';
    if (column >= 0 && column < lines && row >= 0 && row < lines) lastpoint = row * lines + column;
  }
  return drawboard({board.data(), static_cast<std::size_t>(lines * lines)}, lines, lastpoint);
}

// A position's diagram, shown by Jupyter through _repr_svg_.
struct diagram {
  std::string svg;
};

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
           "pack's games, ValueError for a refused game.")
      .def("features", &featuresof, py::arg("index"), py::arg("history") = mosthistory,
           py::arg("symmetry") = 0, py::arg("jobs") = 1,
           "Takes position numbers (0 to positions-1); gives (x, policy, value) for them. x is "
           "uint8 (N, 2*history+1, S, S): for h below history, plane 2h holds the stones of the "
           "player to move at position i as they stood h positions before (zeros before the "
           "game's start), plane 2h+1 the other player's; the last plane is all ones when "
           "Black is to move. policy is int16, row*S + column of the move that follows, S*S "
           "for a pass; value int8, +1 when the player to move won, -1 when they lost, 0 "
           "otherwise. symmetry (0-7, or one a position) maps each point (r, c): bit 2 swaps r "
           "and c, then bit 0 turns r into S-1-r, then bit 1 c into S-1-c. The work is shared "
           "by `jobs` threads, without the GIL. Raises IndexError for a position out of range, "
           "ValueError for history outside 1-8, positions of different board sizes or a "
           "damaged pack.")
      .def("svg", &svgof, py::arg("game"), py::arg("ply"),
           "Takes a game and a ply as board does; gives the position before move ply as a "
           "standalone SVG document (str), move ply - 1 ringed unless it was a pass, row 0 at "
           "the top. Raises as board does.")
      .def(
          "diagram",
          [](const pack& p, std::int64_t game, std::int64_t ply) {
            return diagram{svgof(p, game, ply)};
          },
          py::arg("game"), py::arg("ply"),
          "Takes a game and a ply as board does; gives a Diagram of the position before move "
          "ply, which Jupyter shows as its SVG. Raises as board does.");
  py::class_<diagram>(m, "Diagram",
                      "A position's diagram from Pack.diagram: its SVG document as `svg` and "
                      "str(); Jupyter shows it through _repr_svg_.")
      .def_readonly("svg", &diagram::svg, "The SVG document, as Pack.svg gives it.")
      .def(
          "_repr_svg_", [](const diagram& d) { return d.svg; }, "The SVG document, for Jupyter.")
      .def(
          "__str__", [](const diagram& d) { return d.svg; }, "The SVG document.");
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
