#include "tree/pack.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <new>

#include "common/markedtext.h"
#include "convert/fdwrite.h"
#include "facts/gametrees.h"

namespace {

// Takes what packrecord takes; does its work, leaving the rows as they are
// when an allocation fails midway.
std::size_t addrecord(packrows& rows, std::string_view path, std::span<unsigned char> text,
                      int defaultsize) {
  const std::size_t record = rows.records.size();
  rows.records.push_back({rows.paths.size(), path.size(), rows.games.size(), 0});
  rows.paths += path;
  const auto addgame = [&](std::span<unsigned char> game, std::int32_t number) {
    packgame row;
    row.record = record;
    row.game = number;
    // The root is read first: the chain rewrites the text.
    row.root = getroot(game);
    row.points = rows.points.size();
    row.codes = convertgame(game, rows.points, defaultsize);
    rows.games.push_back(row);
  };
  const std::vector<byterange> trees = getgametrees(text);
  if (trees.size() == 1) {
    addgame(text, 0);
  } else {
    // Each tree is converted as a record of its own bytes: loading is byte by
    // byte, so its bytes of the loaded text and the marker are its loaded text.
    std::vector<unsigned char> game;
    for (std::size_t k = 0; k < trees.size(); ++k) {
      const auto from = text.subspan(trees[k].start, trees[k].length);
      game.assign(from.begin(), from.end());
      game.push_back(endmarker);
      addgame(game, static_cast<std::int32_t>(k));
    }
  }
  rows.records[record].games = trees.size();
  return trees.size();
}

}  // namespace

std::size_t packrecord(packrows& rows, std::string_view path, std::span<unsigned char> text,
                       int defaultsize) {
  const std::size_t paths = rows.paths.size(), records = rows.records.size(),
                    games = rows.games.size(), points = rows.points.size();
  try {
    return addrecord(rows, path, text, defaultsize);
  } catch (const std::bad_alloc&) {
    // Shrinking never allocates: the rows go back to what they held.
    rows.paths.resize(paths);
    rows.records.resize(records);
    rows.games.resize(games);
    rows.points.resize(points);
    throw;
  }
}

namespace {

// The CRC-32 of zip files (reflected, polynomial 0xEDB88320), eight bytes
// at a time from eight tables: table k gives a byte's CRC followed by k zero
// bytes.
constexpr auto crctables = [] {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::uint32_t n = 0; n < 256; ++n)
      tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFFu];
  return tables;
}();

// Takes a running CRC (start from 0) and bytes; gives the CRC with them.
std::uint32_t crcupdate(std::uint32_t crc, const unsigned char* at, std::size_t n) {
  const auto& t = crctables;
  crc = ~crc;
  for (; n >= 8; n -= 8, at += 8) {
    const std::uint32_t low = crc ^ (std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 |
                                     std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24);
    crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^
          t[4][low >> 24] ^ t[3][at[4]] ^ t[2][at[5]] ^ t[1][at[6]] ^ t[0][at[7]];
  }
  for (; n > 0; --n, ++at) crc = t[0][(crc ^ *at) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

// Where bytes go, through a buffer: into the CRC only (the first pass over
// an array), or out to the descriptor, counting the offset.
struct sink {
  int fd = -1;
  bool writing = false;
  std::uint32_t crc = 0;
  std::uint64_t offset = 0;
  std::string buffer;
  int error = 0;

  void put(const void* at, std::size_t n) {
    buffer.append(static_cast<const char*>(at), n);
    if (writing) offset += n;
    if (buffer.size() >= (1u << 16)) flush();
  }
  void flush() {
    if (writing) {
      if (error == 0) error = writeall(fd, buffer);
    } else {
      crc = crcupdate(crc, reinterpret_cast<const unsigned char*>(buffer.data()), buffer.size());
    }
    buffer.clear();
  }
};

// Takes a sink and a number; puts it as `bytes` little-endian bytes.
void putle(sink& out, std::uint64_t value, int bytes) {
  unsigned char le[8];
  for (int k = 0; k < bytes; ++k) le[k] = static_cast<unsigned char>(value >> (8 * k));
  out.put(le, static_cast<std::size_t>(bytes));
}

void putfloat(sink& out, float value) { putle(out, std::bit_cast<std::uint32_t>(value), 4); }

// One .npy member of the pack as the central directory needs it.
struct member {
  std::string name;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// Takes the dtype, the shape and the data's size; gives the .npy header:
// magic, version 1.0, length and the dictionary padded with blanks and a
// line feed to a multiple of 64 bytes.
std::string npyheader(std::string_view descr, std::string_view shape) {
  std::string dict = "{'descr': '";
  dict += descr;
  dict += "', 'fortran_order': False, 'shape': ";
  dict += shape;
  dict += ", }";
  const std::size_t total = (10 + dict.size() + 1 + 63) / 64 * 64;
  dict.append(total - 10 - dict.size() - 1, ' ');
  dict += '\n';
  std::string header = "\x93NUMPY\x01";
  header += '\0';
  header += static_cast<char>(dict.size() & 0xFF);
  header += static_cast<char>(dict.size() >> 8);
  return header + dict;
}

constexpr std::uint32_t mark32 = 0xFFFFFFFF;
// A fixed time for every member (1980-01-01 00:00), so that packs of the
// same games are the same bytes.
constexpr std::uint16_t dostime = 0;
constexpr std::uint16_t dosdate = (1 << 5) | 1;

// The pack being written: the members so far and the limit for ZIP64.
struct packwriter {
  sink out;
  std::vector<member> members;
  std::uint64_t zip64from = mark32;

  // Takes the member's name, dtype, shape, data size and a function that
  // puts the data into a sink; writes its local header and its bytes. The
  // data is made twice, for its CRC and for writing, so that no array is
  // ever held whole.
  template <class Fill>
  void addarray(std::string_view name, std::string_view descr, std::string_view shape,
                std::uint64_t datasize, Fill fill) {
    member m;
    m.name = std::string(name) + ".npy";
    const std::string header = npyheader(descr, shape);
    m.size = header.size() + datasize;
    m.offset = out.offset;
    sink crc;
    crc.put(header.data(), header.size());
    fill(crc);
    crc.flush();
    m.crc = crc.crc;
    const bool wide = m.size >= zip64from;
    putle(out, 0x04034b50, 4);
    putle(out, wide ? 45 : 20, 2);
    putle(out, 0, 2);  // flags
    putle(out, 0, 2);  // stored
    putle(out, dostime, 2);
    putle(out, dosdate, 2);
    putle(out, m.crc, 4);
    putle(out, wide ? mark32 : m.size, 4);
    putle(out, wide ? mark32 : m.size, 4);
    putle(out, m.name.size(), 2);
    putle(out, wide ? 20 : 0, 2);
    out.put(m.name.data(), m.name.size());
    if (wide) {
      putle(out, 0x0001, 2);
      putle(out, 16, 2);
      putle(out, m.size, 8);
      putle(out, m.size, 8);
    }
    out.put(header.data(), header.size());
    fill(out);
    members.push_back(std::move(m));
  }

  // Writes the central directory and its end record(s).
  void finish() {
    const std::uint64_t start = out.offset;
    for (const member& m : members) {
      const bool widesize = m.size >= zip64from;
      const bool wideoffset = m.offset >= zip64from;
      const std::uint64_t extra = (widesize ? 16u : 0u) + (wideoffset ? 8u : 0u);
      const bool wide = extra != 0;
      putle(out, 0x02014b50, 4);
      putle(out, (3 << 8) | (wide ? 45 : 20), 2);  // made by Unix
      putle(out, wide ? 45 : 20, 2);
      putle(out, 0, 2);
      putle(out, 0, 2);
      putle(out, dostime, 2);
      putle(out, dosdate, 2);
      putle(out, m.crc, 4);
      putle(out, widesize ? mark32 : m.size, 4);
      putle(out, widesize ? mark32 : m.size, 4);
      putle(out, m.name.size(), 2);
      putle(out, wide ? extra + 4 : 0, 2);
      putle(out, 0, 2);               // comment
      putle(out, 0, 2);               // disk
      putle(out, 0, 2);               // internal attributes
      putle(out, 0100644u << 16, 4);  // a regular file, rw-r--r--
      putle(out, wideoffset ? mark32 : m.offset, 4);
      out.put(m.name.data(), m.name.size());
      if (wide) {
        putle(out, 0x0001, 2);
        putle(out, extra, 2);
        if (widesize) {
          putle(out, m.size, 8);
          putle(out, m.size, 8);
        }
        if (wideoffset) putle(out, m.offset, 8);
      }
    }
    const std::uint64_t size = out.offset - start;
    const bool wide = start >= zip64from || size >= zip64from;
    if (wide) {
      const std::uint64_t record = out.offset;
      putle(out, 0x06064b50, 4);
      putle(out, 44, 8);
      putle(out, (3 << 8) | 45, 2);
      putle(out, 45, 2);
      putle(out, 0, 4);
      putle(out, 0, 4);
      putle(out, members.size(), 8);
      putle(out, members.size(), 8);
      putle(out, size, 8);
      putle(out, start, 8);
      putle(out, 0x07064b50, 4);
      putle(out, 0, 4);
      putle(out, record, 8);
      putle(out, 1, 4);
    }
    putle(out, 0x06054b50, 4);
    putle(out, 0, 2);
    putle(out, 0, 2);
    putle(out, members.size(), 2);
    putle(out, members.size(), 2);
    putle(out, wide ? mark32 : size, 4);
    putle(out, wide ? mark32 : start, 4);
    putle(out, 0, 2);
    out.flush();
  }
};

// A record of some worker's rows, in the order of the pack.
struct recordref {
  const packrows* rows;
  const packentry* entry;
  std::string_view path() const { return {rows->paths.data() + entry->path, entry->pathlength}; }
};

// Takes a shape's lengths; gives its Python form: "(5,)" or "(5, 2)".
std::string shapeof(std::uint64_t rows, bool pairs) {
  std::string shape = "(";
  shape += std::to_string(rows);
  shape += pairs ? ", 2)" : ",)";
  return shape;
}

}  // namespace

int writepackto(int fd, std::span<const packrows> parts, std::uint64_t zip64from) {
  std::vector<recordref> order;
  std::uint64_t games = 0, moves = 0, black = 0, white = 0, pathbytes = 0;
  for (const packrows& part : parts) {
    for (const packentry& entry : part.records) order.push_back({&part, &entry});
    for (const packgame& game : part.games) {
      moves += game.codes.moves;
      black += game.codes.black;
      white += game.codes.white;
    }
    games += part.games.size();
    pathbytes += part.paths.size();
  }
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  if (order.size() > most || games > most) return EOVERFLOW;
  // Paths compare as bytes (char_traits<char> compares unsigned), and every
  // record's games already follow their numbers.
  std::stable_sort(order.begin(), order.end(),
                   [](const recordref& a, const recordref& b) { return a.path() < b.path(); });

  packwriter pack;
  pack.out.fd = fd;
  pack.out.writing = true;
  pack.zip64from = zip64from;

  // Takes a function of a game, its rows and its record's place in the
  // order; calls it for every game, in the pack's order.
  const auto eachgame = [&](auto&& call) {
    for (std::size_t r = 0; r < order.size(); ++r) {
      const packentry& entry = *order[r].entry;
      for (std::size_t g = entry.firstgame; g < entry.firstgame + entry.games; ++g)
        call(order[r].rows->games[g], *order[r].rows, r);
    }
  };
  const auto bytearray = [&](std::string_view name, auto field) {
    pack.addarray(name, "|i1", shapeof(games, false), games, [&](sink& out) {
      eachgame([&](const packgame& game, const packrows&, std::size_t) {
        const auto value = static_cast<unsigned char>(field(game));
        out.put(&value, 1);
      });
    });
  };
  const auto floatarray = [&](std::string_view name, auto field) {
    pack.addarray(name, "<f4", shapeof(games, false), 4 * games, [&](sink& out) {
      eachgame(
          [&](const packgame& game, const packrows&, std::size_t) { putfloat(out, field(game)); });
    });
  };
  // Points: which of a game's three runs (0 Black, 1 White, 2 moves), as
  // pairs and as the starts of each game's rows.
  const auto pointarrays = [&](std::string_view name, std::string_view starts, int run,
                               std::uint64_t count) {
    const auto where = [run](const packgame& game) {
      const gamecodes& c = game.codes;
      const std::size_t skip = run == 0 ? 0 : run == 1 ? c.black : c.black + c.white;
      const std::size_t length = run == 0 ? c.black : run == 1 ? c.white : c.moves;
      return std::pair{game.points + 2 * skip, 2 * length};
    };
    pack.addarray(name, "|u1", shapeof(count, true), 2 * count, [&](sink& out) {
      eachgame([&](const packgame& game, const packrows& rows, std::size_t) {
        const auto [from, length] = where(game);
        if (length > 0) out.put(rows.points.data() + from, length);
      });
    });
    pack.addarray(starts, "<i8", shapeof(games + 1, false), 8 * (games + 1), [&](sink& out) {
      std::uint64_t at = 0;
      putle(out, 0, 8);
      eachgame([&](const packgame& game, const packrows&, std::size_t) {
        at += where(game).second / 2;
        putle(out, at, 8);
      });
    });
  };

  bytearray("size", [](const packgame& g) { return g.codes.size; });
  bytearray("first", [](const packgame& g) { return g.codes.first; });
  bytearray("outcome", [](const packgame& g) { return g.codes.outcome; });
  pack.addarray("record", "<i4", shapeof(games, false), 4 * games, [&](sink& out) {
    eachgame([&](const packgame&, const packrows&, std::size_t r) { putle(out, r, 4); });
  });
  pack.addarray("game", "<i4", shapeof(games, false), 4 * games, [&](sink& out) {
    eachgame([&](const packgame& game, const packrows&, std::size_t) {
      putle(out, static_cast<std::uint32_t>(game.game), 4);
    });
  });
  pointarrays("moves", "move_start", 2, moves);
  pointarrays("black", "black_start", 0, black);
  pointarrays("white", "white_start", 1, white);
  pack.addarray("path", "|u1", shapeof(pathbytes, false), pathbytes, [&](sink& out) {
    for (const recordref& ref : order) out.put(ref.path().data(), ref.path().size());
  });
  pack.addarray("path_start", "<i8", shapeof(order.size() + 1, false), 8 * (order.size() + 1),
                [&](sink& out) {
                  std::uint64_t at = 0;
                  putle(out, 0, 8);
                  for (const recordref& ref : order) putle(out, at += ref.path().size(), 8);
                });
  floatarray("komi", [](const packgame& g) { return g.root.komi; });
  bytearray("handicap", [](const packgame& g) { return g.root.handicap; });
  bytearray("winner", [](const packgame& g) { return g.root.winner; });
  bytearray("win_by", [](const packgame& g) { return g.root.winby; });
  floatarray("margin", [](const packgame& g) { return g.root.margin; });
  pack.finish();
  return pack.out.error;
}

int finishpack(finalfile& out, std::span<const packrows> parts) {
  return finishfinal(out, writepackto(out.file.get(), parts, mark32));
}

int writepack(std::span<const packrows> parts, const std::string& path, mode_t mode) {
  finalfile out;
  if (const int failure = openfinal(out, path, mode, {}); failure != 0) return failure;
  return finishpack(out, parts);
}
