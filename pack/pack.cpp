#include "pack/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <tuple>
#include <utility>

#include "common/markedtext.h"
#include "convert/fdwrite.h"
#include "convert/loadrecord.h"
#include "convert/outputfile.h"
#include "convert/runparts.h"
#include "facts/gametrees.h"
#include "rules/gameidentity.h"

namespace {

using aftergamecall = std::function<void(packrows&, std::int8_t)>;

// Takes the rows, a game's marked text (cut at its first 0xFF, its case
// kept), its number, where it was cut, the board-size code of a game with
// no SZ[ and what to call after it; adds its row to the rows' last record.
void addgame(packrows& rows, std::span<unsigned char> game, std::int32_t number, std::int64_t cut,
             int defaultsize, const aftergamecall& aftergame) {
  auto& texts = rows.textroom;
  packgame row;
  // The last record: a spill begins it again as the only one.
  row.record = rows.records.size() - 1;
  row.game = number;
  row.cut = cut;
  // The texts as written, then the text as loading makes it; the root is
  // read before the chain, which rewrites the text.
  for (auto& value : texts) value.clear();
  getroottexts(game, texts);
  row.texts = rows.texts.size();
  for (std::size_t k = 0; k < texts.size(); ++k) {
    rows.texts.insert(rows.texts.end(), texts[k].begin(), texts[k].end());
    row.textlengths[k] = static_cast<std::uint32_t>(texts[k].size());
  }
  loadchunk(game.data(), game.size());
  row.root = getroot(game);
  row.points = rows.points.size();
  row.codes = convertgame(game, rows.points, defaultsize, pointreading::pack);
  row.captures = rows.captures.moves.size();
  if (row.codes.outcome == 0) {
    const gamerecord played = gameof(row, rows.points.data() + row.points);
    const replayresult found = replaygame(played, rows.captures);
    row.legal = found.legal;
    row.illegal = static_cast<std::int8_t>(found.illegal);
    row.hash = hashgame(played);
  }
  row.taken = rows.captures.moves.size() - row.captures;
  rows.games.push_back(row);
  ++rows.records.back().games;
  if (aftergame) aftergame(rows, row.codes.outcome);
}

// Takes a game's bytes; gives where loading a record of them alone would
// stop, their first 0xFF, or -1 when none.
std::int64_t cutat(std::span<const unsigned char> game) {
  const std::size_t stop = findstop(game.data(), game.size());
  return stop < game.size() ? static_cast<std::int64_t>(stop) : std::int64_t{-1};
}

// Takes the rows, a raw record's bytes holding two or more trees, where to
// go on from, how many trees to add at most, the number of the first and
// what addgame takes; adds those trees' games to the rows' last record,
// each converted as a record of its own bytes: they are its loaded text, up
// to its first 0xFF, and the marker. The trees are found a batch at a time,
// so that a record of many holds no list of them all. Gives how many.
std::size_t addtrees(packrows& rows, std::span<const unsigned char> bytes, std::size_t at,
                     std::size_t most, std::int32_t first, int defaultsize,
                     const aftergamecall& aftergame) {
  std::vector<unsigned char> game;
  std::size_t count = 0;
  while (count < most) {
    const std::vector<byterange> trees =
        getsomegametrees(bytes, at, std::min<std::size_t>(4096, most - count), true);
    if (trees.empty()) break;
    for (const byterange& tree : trees) {
      const auto from = bytes.subspan(tree.start, tree.length);
      const std::int64_t cut = cutat(from);
      game.assign(from.begin(), cut < 0 ? from.end() : from.begin() + cut);
      game.push_back(endmarker);
      addgame(rows, game, first + static_cast<std::int32_t>(count++), cut, defaultsize, aftergame);
    }
  }
  return count;
}

// Takes what packrecord takes; does its work.
std::size_t addrecord(packrows& rows, std::string_view path, std::span<unsigned char> text,
                      int defaultsize, const aftergamecall& aftergame) {
  // The record's bytes, the marker after them left out: any 0xFF among them
  // is a byte of some game (or of none, between two), which it cuts.
  const std::span<const unsigned char> bytes = text.first(text.size() - 1);
  const bool several = isseveralgames(bytes, true);
  rows.records.push_back({rows.paths.size(), path.size(), rows.games.size(), 0, rows.nextsequence,
                          several, rows.worker, 0});
  ++rows.nextsequence;
  rows.paths += path;
  if (several) return addtrees(rows, bytes, 0, bytes.size() + 1, 0, defaultsize, aftergame);
  // Loading a record of a game's bytes alone is byte by byte: it stops at
  // their first 0xFF, and those bytes before it with the marker are its
  // loaded text, with its case kept.
  const std::int64_t cut = cutat(bytes);
  const std::size_t kept = cut < 0 ? bytes.size() : static_cast<std::size_t>(cut);
  text[kept] = endmarker;
  addgame(rows, text.first(kept + 1), 0, cut, defaultsize, aftergame);
  return 1;
}

// Takes the rows and what adds to them; has it add, and when memory runs
// out (std::bad_alloc, thrown on) leaves the rows as they were, or, spilled
// meanwhile, with nothing of what was added (the games spilled stay).
template <class Add>
std::size_t addorundo(packrows& rows, Add&& add) {
  const std::size_t paths = rows.paths.size(), records = rows.records.size(),
                    games = rows.games.size(), points = rows.points.size(),
                    captured = rows.captures.moves.size(), texts = rows.texts.size();
  const std::uint64_t sequence = rows.nextsequence, spills = rows.spills;
  try {
    return add();
  } catch (const std::bad_alloc&) {
    // Shrinking never allocates.
    const bool spilled = rows.spills != spills;
    rows.paths.resize(spilled ? 0 : paths);
    rows.records.resize(spilled ? 0 : records);
    rows.games.resize(spilled ? 0 : games);
    rows.points.resize(spilled ? 0 : points);
    rows.captures.points.resize(spilled ? 0 : 2 * captured);
    rows.captures.moves.resize(spilled ? 0 : captured);
    rows.texts.resize(spilled ? 0 : texts);
    rows.nextsequence = sequence;
    throw;
  }
}

}  // namespace

std::size_t packrecord(packrows& rows, std::string_view path, std::span<unsigned char> text,
                       int defaultsize, const aftergamecall& aftergame) {
  return addorundo(rows, [&] { return addrecord(rows, path, text, defaultsize, aftergame); });
}

packbatch getpackbatch(std::span<const unsigned char> text, std::size_t& from, std::size_t most,
                       std::size_t bytes, std::int32_t first) {
  packbatch batch;
  batch.at = from;
  batch.first = first;
  const std::span<const unsigned char> raw = text.first(text.size() - 1);
  std::size_t start = 0;
  // Trees a few at a time, until the batch holds the most of them or bytes.
  while (batch.count < most) {
    const std::vector<byterange> trees =
        getsomegametrees(raw, from, std::min<std::size_t>(64, most - batch.count), true);
    if (trees.empty()) break;
    if (batch.count == 0) start = trees.front().start;
    batch.count += trees.size();
    if (trees.back().start + trees.back().length - start >= bytes) break;
  }
  return batch;
}

std::size_t packgamebatch(packrows& rows, std::string_view path,
                          std::span<const unsigned char> text, const packbatch& batch,
                          int defaultsize, const aftergamecall& aftergame) {
  return addorundo(rows, [&] {
    rows.records.push_back({rows.paths.size(), path.size(), rows.games.size(), 0, batch.sequence,
                            true, batch.origin, batch.first});
    rows.paths += path;
    return addtrees(rows, text.first(text.size() - 1), batch.at, batch.count, batch.first,
                    defaultsize, aftergame);
  });
}

std::uint64_t getrowsbytes(const packrows& rows) {
  return rows.paths.capacity() + rows.records.capacity() * sizeof(packentry) +
         rows.games.capacity() * sizeof(packgame) + rows.points.capacity() +
         rows.captures.points.capacity() + rows.captures.moves.capacity() * sizeof(std::int32_t) +
         rows.texts.capacity();
}

gamerecord gameof(const packgame& game, const unsigned char* points) {
  const gamecodes& c = game.codes;
  const int lines = c.size == 1 ? 9 : c.size == 2 ? 13 : 19;
  return {lines,
          c.first,
          {points, 2 * c.black},
          {points + 2 * c.black, 2 * c.white},
          {points + 2 * (c.black + c.white), 2 * c.moves}};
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

// Takes two polynomials over GF(2) in the CRC's reflected form; gives their
// product modulo the CRC's polynomial.
std::uint32_t multiplymodp(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t bit = std::uint32_t{1} << 31; bit != 0; bit >>= 1) {
    if ((a & bit) != 0) product ^= b;
    b = (b & 1u) != 0 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return product;
}

// Takes a length of bytes; gives what moves a CRC past that many zero
// bytes: x to the power 8 · length, modulo the CRC's polynomial. The CRC of
// two runs of bytes one after the other is the first's times this (the
// second's length) plus the second's.
std::uint32_t crcshift(std::uint64_t length) {
  std::uint32_t power = std::uint32_t{1} << 31;   // x^0
  std::uint32_t square = std::uint32_t{1} << 23;  // x^8, squared at each bit of length
  for (; length != 0; length >>= 1, square = multiplymodp(square, square))
    if ((length & 1u) != 0) power = multiplymodp(power, square);
  return power;
}

// Takes a descriptor, bytes and a file offset; writes them all there. Gives
// 0 or the errno.
int writeallat(int fd, std::string_view bytes, std::uint64_t at) {
  while (!bytes.empty()) {
    const ssize_t put = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(put));
    at += static_cast<std::uint64_t>(put);
  }
  return 0;
}

// Where bytes go, through a buffer: into the CRC (when crcing), and out to
// the descriptor (when writing) at its own position, or at a file offset
// of its own (when placed), counting the offset in the pack.
struct sink {
  static constexpr std::size_t room = std::size_t{1} << 18;
  int fd = -1;
  bool writing = false;
  bool crcing = false;
  bool placed = false;
  std::uint64_t at = 0;  // when placed, the file offset of the buffer's first byte
  std::uint32_t crc = 0;
  std::uint64_t offset = 0;
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(room);
  std::size_t used = 0;
  int error = 0;

  void put(const void* from, std::size_t n) {
    if (writing) offset += n;
    const auto* bytes = static_cast<const char*>(from);
    if (used + n <= room) {
      std::memcpy(buffer.get() + used, bytes, n);
      used += n;
      return;
    }
    while (n > 0) {
      if (used == room) flush();
      const std::size_t take = std::min(n, room - used);
      std::memcpy(buffer.get() + used, bytes, take);
      used += take;
      bytes += take;
      n -= take;
    }
  }
  // Takes nothing; gives the bytes not yet flushed.
  std::string_view held() const { return {buffer.get(), used}; }
  void flush() {
    if (crcing) crc = crcupdate(crc, reinterpret_cast<const unsigned char*>(buffer.get()), used);
    static const bool nowrite = std::getenv("NOWRITE") != nullptr;
    if (writing && error == 0)
      error = placed ? (nowrite ? 0 : writeallat(fd, held(), at)) : writeall(fd, held());
    at += used;
    used = 0;
  }
};

// Takes a sink and a number; puts it as `bytes` little-endian bytes.
void putle(sink& out, std::uint64_t value, int bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    out.put(&value, static_cast<std::size_t>(bytes));
  } else {
    unsigned char le[8];
    for (int k = 0; k < bytes; ++k) le[k] = static_cast<unsigned char>(value >> (8 * k));
    out.put(le, static_cast<std::size_t>(bytes));
  }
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
// Where every array's bytes start in the file: a multiple of this.
constexpr std::size_t arrayalignment = 64;
// A fixed time for every member (1980-01-01 00:00), so that packs of the
// same games are the same bytes.
constexpr std::uint16_t dostime = 0;
constexpr std::uint16_t dosdate = (1 << 5) | 1;

// Takes the sink, a member, the version needed to extract it and whether its
// sizes are ZIP64's; writes the fields that its local and central headers
// share, from that version to the length of its name.
void putsharedfields(sink& out, const member& m, unsigned needed, bool widesize) {
  putle(out, needed, 2);
  putle(out, 0, 2);  // flags
  putle(out, 0, 2);  // stored
  putle(out, dostime, 2);
  putle(out, dosdate, 2);
  putle(out, m.crc, 4);
  putle(out, widesize ? mark32 : m.size, 4);
  putle(out, widesize ? mark32 : m.size, 4);
  putle(out, m.name.size(), 2);
}

// One array of the pack, to be written: its member's name, its .npy header,
// the size of its data, and its data as pieces, each written on its own at
// its offset in the data (the first at 0): what puts a piece's bytes.
struct plannedarray {
  std::string name;
  std::string header;
  std::uint64_t datasize = 0;
  std::vector<std::uint64_t> piecestarts;
  std::function<void(sink&, std::size_t)> fillpiece;
};

// The pack being written: the members so far and the limit for ZIP64.
struct packwriter {
  sink out;
  std::vector<member> members;
  std::uint64_t zip64from = mark32;
  std::vector<plannedarray> planned;

  // Takes the member's name, dtype, shape, data size, the pieces' offsets
  // in the data and a function that puts a piece's bytes into a sink; plans
  // its member, written by writearrays.
  template <class Fill>
  void addpieces(std::string_view name, std::string_view descr, std::string_view shape,
                 std::uint64_t datasize, std::vector<std::uint64_t> starts, Fill fillpiece) {
    planned.push_back({std::string(name) + ".npy", npyheader(descr, shape), datasize,
                       std::move(starts), fillpiece});
  }

  // Takes a member; gives the bytes of its local header, its CRC as given.
  // The extra field pads the header so that the member's data, and with it
  // the array's bytes after the .npy header (a multiple of 64 bytes long),
  // start at a multiple of 64 bytes in the file: a reader may map the file
  // and use the arrays where they lie. The padding is a field of its own
  // (0xD935, the alignment as two bytes, then zeros), which readers pass by.
  std::string localheader(const member& m) const {
    sink header;
    header.writing = true;
    const bool wide = m.size >= zip64from;
    const std::size_t zip64 = wide ? 20 : 0;
    const std::uint64_t unpadded = m.offset + 30 + m.name.size() + zip64 + 6;
    const std::size_t padding =
        static_cast<std::size_t>((arrayalignment - unpadded % arrayalignment) % arrayalignment);
    putle(header, 0x04034b50, 4);
    putsharedfields(header, m, wide ? 45 : 20, wide);
    putle(header, zip64 + 6 + padding, 2);
    header.put(m.name.data(), m.name.size());
    if (wide) {
      putle(header, 0x0001, 2);
      putle(header, 16, 2);
      putle(header, m.size, 8);
      putle(header, m.size, 8);
    }
    putle(header, 0xD935, 2);
    putle(header, 2 + padding, 2);
    putle(header, arrayalignment, 2);
    constexpr std::array<unsigned char, arrayalignment> zeros{};
    header.put(zeros.data(), padding);
    return std::string(header.held());
  }

  // Takes the number of threads that may write; writes every planned array.
  // Into a regular file, each member's place is known beforehand: threads
  // write pieces at once, each made once, its CRC computed as it is written,
  // the pieces' CRCs then combined into their member's header. The pieces of
  // one number (of every array, the same stretch of the pack's games) are
  // one thread's task, so that those games are read from memory once for
  // all the arrays; arrays of one piece each are a task each. Anywhere else
  // they are written one after another, each made twice, for its CRC and
  // then for writing, so that no array is ever held whole.
  void writearrays(unsigned threads) {
    const std::uint64_t start = out.offset;
    std::uint64_t offset = start;
    for (const plannedarray& array : planned) {
      member m;
      m.name = array.name;
      m.size = array.header.size() + array.datasize;
      m.offset = offset;
      offset += localheader(m).size() + m.size;
      members.push_back(std::move(m));
    }
    struct stat info {};
    const off_t base = lseek(out.fd, 0, SEEK_CUR);
    const int flags = fcntl(out.fd, F_GETFL);
    const bool placeable = base >= 0 && flags >= 0 && (flags & O_APPEND) == 0 &&
                           fstat(out.fd, &info) == 0 && S_ISREG(info.st_mode);
    // Takes an array and a sink; puts its data, piece after piece.
    const auto fillwhole = [&](const plannedarray& array, sink& into) {
      for (std::size_t j = 0; j < array.piecestarts.size(); ++j) array.fillpiece(into, j);
    };
    if (!placeable) {
      for (std::size_t k = 0; k < planned.size(); ++k) {
        sink crc;
        crc.crcing = true;
        crc.put(planned[k].header.data(), planned[k].header.size());
        fillwhole(planned[k], crc);
        crc.flush();
        members[k].crc = crc.crc;
        const std::string header = localheader(members[k]);
        out.put(header.data(), header.size());
        out.put(planned[k].header.data(), planned[k].header.size());
        fillwhole(planned[k], out);
      }
      return;
    }
    out.flush();
    // Blocks allocated at once, beforehand, rather than by each write as the
    // threads' writes wait on one another for the file. Where that cannot be
    // done, the writes allocate them; a shortage is theirs to tell.
    if (offset > start)
      (void)fallocate(out.fd, FALLOC_FL_KEEP_SIZE, base + static_cast<off_t>(start),
                      static_cast<off_t>(offset - start));
    // One unit a piece of an array: its bytes written at their place and
    // their CRC kept, the pieces' CRCs combined when all are written. Units
    // are in the order of the arrays, then of their pieces.
    struct unit {
      std::size_t array = 0, piece = 0;
      std::uint32_t crc = 0;
      std::uint64_t length = 0;  // the bytes it put, the .npy header's included
      std::uint32_t shift = 0;   // crcshift of its length, made on its thread
      int error = 0;
    };
    std::vector<unit> units;
    std::size_t mostpieces = 0;
    for (std::size_t k = 0; k < planned.size(); ++k) {
      mostpieces = std::max(mostpieces, planned[k].piecestarts.size());
      for (std::size_t j = 0; j < planned[k].piecestarts.size(); ++j) units.push_back({k, j});
    }
    // Each task its units and their data's bytes, for the order of taking.
    struct task {
      std::vector<std::size_t> units;
      std::uint64_t bytes = 0;
    };
    std::vector<task> tasks(mostpieces > 1 ? mostpieces : units.size());
    for (std::size_t u = 0; u < units.size(); ++u) {
      const plannedarray& array = planned[units[u].array];
      const std::size_t j = units[u].piece;
      const std::uint64_t end =
          j + 1 < array.piecestarts.size() ? array.piecestarts[j + 1] : array.datasize;
      task& t = tasks[mostpieces > 1 ? j : u];
      t.units.push_back(u);
      t.bytes += end - array.piecestarts[j];
    }
    // The largest are taken first, so that no thread is left with a large
    // one when the others are done.
    std::vector<std::size_t> bysize(tasks.size());
    for (std::size_t t = 0; t < bysize.size(); ++t) bysize[t] = t;
    std::stable_sort(bysize.begin(), bysize.end(),
                     [&](std::size_t a, std::size_t b) { return tasks[a].bytes > tasks[b].bytes; });
    std::vector<std::uint64_t> headers(planned.size());
    for (std::size_t k = 0; k < planned.size(); ++k) headers[k] = localheader(members[k]).size();
    const auto writeone = [&](unit& u, sink& into) {
      const plannedarray& array = planned[u.array];
      const std::uint64_t data = static_cast<std::uint64_t>(base) + members[u.array].offset +
                                 headers[u.array] + array.header.size();
      into.crc = 0;
      into.offset = 0;
      into.error = 0;
      if (u.piece == 0) {
        into.at = data - array.header.size();
        into.put(array.header.data(), array.header.size());
      } else {
        into.at = data + array.piecestarts[u.piece];
      }
      array.fillpiece(into, u.piece);
      into.flush();
      u.crc = into.crc;
      u.length = into.offset;
      u.shift = crcshift(u.length);
      u.error = into.error;
    };
    std::atomic<std::size_t> next{0};
    runparts(static_cast<unsigned>(std::min<std::size_t>(threads, tasks.size())), [&](unsigned) {
      sink into;
      into.fd = out.fd;
      into.writing = into.crcing = into.placed = true;
      for (std::size_t k = next++; k < tasks.size(); k = next++)
        for (const std::size_t u : tasks[bysize[k]].units) writeone(units[u], into);
    });
    std::vector<int> errors(planned.size(), 0);
    for (std::size_t t = 0; t < units.size();) {
      const std::size_t k = units[t].array;
      member& m = members[k];
      m.crc = units[t].crc;
      int error = units[t].error;
      for (++t; t < units.size() && units[t].array == k; ++t) {
        m.crc = multiplymodp(units[t].shift, m.crc) ^ units[t].crc;
        if (error == 0) error = units[t].error;
      }
      errors[k] = error != 0 ? error
                             : writeallat(out.fd, localheader(m),
                                          static_cast<std::uint64_t>(base) + m.offset);
    }
    for (const int error : errors)
      if (out.error == 0) out.error = error;
    out.offset = offset;
    if (out.error == 0 && lseek(out.fd, base + static_cast<off_t>(offset), SEEK_SET) < 0)
      out.error = errno;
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
      putsharedfields(out, m, wide ? 45 : 20, widesize);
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

// One game as a source gives it: its row and where its bytes lie, good
// until the source gives the next.
struct gameview {
  const packgame* game = nullptr;
  const unsigned char* points = nullptr;
  const unsigned char* captured = nullptr;     // two bytes a stone taken
  const std::int32_t* capturemoves = nullptr;  // the move that took each
  const unsigned char* texts = nullptr;        // its root texts, one after another
  std::size_t record = 0;                      // its record's place in the pack
  std::uint64_t where = 0;                     // what gameat takes to give it again
  std::string_view path{};                     // its record's path
  bool several = false;                        // its record holds several game trees
};

// Converted games are put in buckets by the first bits of their hash, to be
// sorted bucket by bucket when duplicates are looked for.
constexpr int hashbucketbits = 6;
constexpr std::size_t hashbuckets = std::size_t{1} << hashbucketbits;

// Takes a hash; gives its bucket.
constexpr std::size_t bucketof(std::uint64_t hash) {
  return static_cast<std::size_t>(hash >> (64 - hashbucketbits));
}

// The totals of a pack, or of a stretch of it, counted by its source, with
// the converted games of each hash bucket.
struct packtotals {
  std::uint64_t records = 0, games = 0, moves = 0, black = 0, white = 0, pathbytes = 0,
                captures = 0, illegal = 0, cut = 0;
  std::array<std::uint64_t, roottextnames.size()> texts{};
  std::array<std::uint64_t, hashbuckets> buckets{};

  // Takes a game; counts it.
  void count(const packgame& game) {
    ++games;
    moves += game.codes.moves;
    black += game.codes.black;
    white += game.codes.white;
    captures += game.taken;
    if (game.illegal != 0) ++illegal;
    if (game.cut >= 0) ++cut;
    if (game.codes.outcome == 0) ++buckets[bucketof(game.hash)];
    for (std::size_t k = 0; k < texts.size(); ++k) texts[k] += game.textlengths[k];
  }
  // Takes other totals; adds them.
  void add(const packtotals& other) {
    records += other.records;
    games += other.games;
    moves += other.moves;
    black += other.black;
    white += other.white;
    pathbytes += other.pathbytes;
    captures += other.captures;
    illegal += other.illegal;
    cut += other.cut;
    for (std::size_t k = 0; k < texts.size(); ++k) texts[k] += other.texts[k];
    for (std::size_t b = 0; b < buckets.size(); ++b) buckets[b] += other.buckets[b];
  }
};

// A stretch of the pack's records (places from and to in its order, whole
// pieces of records), which every array's piece of is written on its own:
// its totals and those of all the stretches before it.
struct stretch {
  std::size_t from = 0, to = 0;
  packtotals within, before;
  // Takes nothing; gives whether it is the pack's first stretch.
  bool first() const { return from == 0; }
};

// Takes tasks; runs them at once, each on a thread of its own (or on this
// one, when no thread can be had), and returns when all are done. Memory
// run out in any of them is thrown here (std::bad_alloc), once all are done.
void runtogether(std::vector<std::function<void()>>& tasks) {
  std::atomic<bool> shortofmemory{false};
  const auto run = [&](std::size_t k) {
    try {
      tasks[k]();
    } catch (const std::bad_alloc&) {
      shortofmemory = true;
    }
  };
  runparts(static_cast<unsigned>(tasks.size()), run);
  if (shortofmemory) throw std::bad_alloc();
}

// The games of the pack in its order, from the rows kept in memory: every
// record of every worker, its pieces together, sorted by path, origin,
// sequence and first game (records of one path and origin in the order of
// the workers, then of their rows).
struct rowssource {
  explicit rowssource(std::span<const packrows> parts) {
    std::vector<std::vector<recordref>> runs(parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const packrows& part = parts[k];
      runs[k].reserve(part.records.size());
      for (const packentry& entry : part.records) runs[k].push_back({&part, &entry});
    }
    // Paths compare as bytes (char_traits<char> compares unsigned), and every
    // piece's games already follow their numbers; no two pieces have one
    // path, origin, sequence and first game. Each worker's pieces are sorted
    // on a thread of their own; then the runs are merged by parts of the
    // order, a thread each: a part is, in every run, the pieces from one
    // splitter to the next (pieces of the longest run at even steps).
    const auto key = [](const recordref& r) {
      return std::tuple(r.path(), r.entry->origin, r.entry->sequence);
    };
    const auto before = [&key](const recordref& a, const recordref& b) {
      const auto ka = key(a), kb = key(b);
      return ka != kb ? ka < kb : a.entry->from < b.entry->from;
    };
    std::vector<std::function<void()>> tasks;
    for (std::vector<recordref>& run : runs)
      tasks.emplace_back([&run, &before] {
        if (!std::is_sorted(run.begin(), run.end(), before))
          std::stable_sort(run.begin(), run.end(), before);
      });
    runtogether(tasks);
    const std::size_t count = runs.size();
    std::size_t total = 0, longest = 0;
    for (std::size_t k = 0; k < count; ++k) {
      total += runs[k].size();
      if (runs[k].size() > runs[longest].size()) longest = k;
    }
    if (total == 0) return;
    // Where each part begins in each run, and in the order.
    std::vector<std::vector<std::size_t>> bounds(count + 1, std::vector<std::size_t>(count));
    std::vector<std::size_t> starts(count + 1, 0);
    for (std::size_t p = 0; p <= count; ++p) {
      for (std::size_t k = 0; k < count; ++k) {
        if (p == 0 || p == count) {
          bounds[p][k] = p == 0 ? 0 : runs[k].size();
        } else {
          const recordref& splitter = runs[longest][runs[longest].size() * p / count];
          bounds[p][k] = static_cast<std::size_t>(
              std::lower_bound(runs[k].begin(), runs[k].end(), splitter, before) - runs[k].begin());
        }
        starts[p] += bounds[p][k];
      }
    }
    order.resize(total);
    tasks.clear();
    for (std::size_t p = 0; p < count; ++p)
      tasks.emplace_back([&, p] {
        std::vector<std::vector<recordref>> pieces;
        for (std::size_t k = 0; k < count; ++k)
          if (bounds[p][k] < bounds[p + 1][k])
            pieces.emplace_back(runs[k].begin() + static_cast<std::ptrdiff_t>(bounds[p][k]),
                                runs[k].begin() + static_cast<std::ptrdiff_t>(bounds[p + 1][k]));
        while (pieces.size() > 1) {
          std::vector<std::vector<recordref>> merged((pieces.size() + 1) / 2);
          for (std::size_t k = 0; k < merged.size(); ++k) {
            if (2 * k + 1 == pieces.size()) {
              merged[k] = std::move(pieces[2 * k]);
              continue;
            }
            const std::vector<recordref>& a = pieces[2 * k];
            const std::vector<recordref>& b = pieces[2 * k + 1];
            merged[k].resize(a.size() + b.size());
            std::merge(a.begin(), a.end(), b.begin(), b.end(), merged[k].begin(), before);
          }
          pieces = std::move(merged);
        }
        if (!pieces.empty())
          std::copy(pieces[0].begin(), pieces[0].end(),
                    order.begin() + static_cast<std::ptrdiff_t>(starts[p]));
      });
    runtogether(tasks);
    // Each piece's record: 1 where one begins, on the threads again, then
    // counted.
    recordof.resize(total);
    tasks.clear();
    for (std::size_t p = 0; p < count; ++p)
      tasks.emplace_back([&, p] {
        for (std::size_t r = starts[p]; r < starts[p + 1]; ++r)
          recordof[r] = r == 0 || key(order[r]) != key(order[r - 1]) ? 1 : 0;
      });
    runtogether(tasks);
    std::size_t records = 0;
    for (std::size_t& r : recordof) r = (records += r) - 1;
  }

  std::vector<recordref> order;       // every piece
  std::vector<std::size_t> recordof;  // each piece's record's place in the pack
  int error = 0;
  // Several threads may call gameat at once.
  static constexpr bool sharedreads = true;

  // Takes a record's place and a game's index in its rows; gives its view.
  gameview viewof(std::size_t r, std::size_t g) const {
    const packrows& rows = *order[r].rows;
    const packgame& game = rows.games[g];
    return {&game,
            rows.points.data() + game.points,
            rows.captures.points.data() + 2 * game.captures,
            rows.captures.moves.data() + game.captures,
            rows.texts.data() + game.texts,
            recordof[r],
            std::uint64_t{r} << 32 | (g - order[r].entry->firstgame),
            order[r].path(),
            order[r].entry->several};
  }
  // Takes a function of a game's view; calls it for every game, in the
  // pack's order.
  template <class Call>
  void eachgame(Call&& call) {
    eachgamein(0, order.size(), call);
  }
  // Takes the threads that may count and the games a stretch holds at least
  // (0: about a quarter of a thread's share, and 1,024 at least); gives the
  // pack's stretches, their totals counted on those threads together.
  std::vector<stretch> stretches(unsigned threads, std::uint64_t least) const {
    threads = std::max(1u, threads);
    std::uint64_t games = 0;
    for (const recordref& r : order) games += r.entry->games;
    if (least == 0) least = std::max<std::uint64_t>(1024, games / (4 * std::uint64_t{threads}));
    std::vector<stretch> out;
    std::uint64_t held = 0;
    std::size_t from = 0;
    for (std::size_t r = 0; r < order.size(); ++r) {
      held += order[r].entry->games;
      if (held >= least && r + 1 < order.size()) {
        out.push_back({from, r + 1, {}, {}});
        from = r + 1;
        held = 0;
      }
    }
    out.push_back({from, order.size(), {}, {}});
    std::atomic<std::size_t> next{0};
    runparts(static_cast<unsigned>(std::min<std::size_t>(threads, out.size())), [&](unsigned) {
      for (std::size_t k = next++; k < out.size(); k = next++) {
        stretch& s = out[k];
        for (std::size_t r = s.from; r < s.to; ++r)
          if (r == 0 || recordof[r] != recordof[r - 1]) {
            ++s.within.records;
            s.within.pathbytes += order[r].entry->pathlength;
          }
        eachgamein(s, [&s](const gameview& v) { s.within.count(*v.game); });
      }
    });
    for (std::size_t k = 1; k < out.size(); ++k) {
      out[k].before = out[k - 1].before;
      out[k].before.add(out[k - 1].within);
    }
    return out;
  }
  // Takes a stretch and a function of a game's view; calls it for every game
  // of the stretch, in order. Several threads may at once.
  template <class Call>
  void eachgamein(const stretch& s, Call&& call) const {
    eachgamein(s.from, s.to, call);
  }
  // Takes a stretch and a function of a path; calls it for every record
  // that begins in the stretch, in order.
  template <class Call>
  void eachpathin(const stretch& s, Call&& call) const {
    for (std::size_t r = s.from; r < s.to; ++r)
      if (r == 0 || recordof[r] != recordof[r - 1]) call(order[r].path());
  }
  // Takes records' places from and to and a function of a game's view;
  // calls it for every game of those records, in order. Several threads
  // may at once.
  template <class Call>
  void eachgamein(std::size_t from, std::size_t to, Call&& call) const {
    for (std::size_t r = from; r < to; ++r) {
      const packentry& entry = *order[r].entry;
      for (std::size_t g = entry.firstgame; g < entry.firstgame + entry.games; ++g)
        call(static_cast<const gameview&>(viewof(r, g)));
    }
  }
  // Takes what a view's where held; gives that game's view again, its row
  // and points (not its captures or texts) good until the next call.
  gameview gameat(std::uint64_t where) {
    const auto r = static_cast<std::size_t>(where >> 32);
    return viewof(r, order[r].entry->firstgame + (where & 0xFFFFFFFFu));
  }
};

// The duplicates of a pack: for each game's row, that of the first earlier
// game of the same points, or -1 (none at all when empty); and how many
// games have one.
struct duplicatesfound {
  std::vector<std::int32_t> firstof;
  std::uint64_t count = 0;

  // Takes a row; gives its first, or -1.
  std::int32_t at(std::size_t row) const { return firstof.empty() ? -1 : firstof[row]; }
};

// Takes a source of games, its stretches and the threads that may read
// them; gives, for each converted game in the pack's order, the first
// earlier one of the same points. Only games of one hash are compared, and
// then whole. The hashes are put in their buckets (counted with the
// stretches' totals), each bucket then sorted on its own: the buckets in
// order are all the hashes sorted.
template <class Source>
duplicatesfound findduplicates(Source& source, const std::vector<stretch>& stretches,
                               unsigned threads) {
  const std::size_t parts = Source::sharedreads ? std::max(1u, threads) : 1;
  // Takes what to do with a stretch's place; does it for every stretch, on
  // the threads where the source can give games to several at once.
  const auto eachstretch = [&](const auto& call) {
    std::atomic<std::size_t> next{0};
    std::vector<std::function<void()>> tasks(std::min(parts, stretches.size()), [&] {
      for (std::size_t k = next++; k < stretches.size(); k = next++) call(k);
    });
    runtogether(tasks);
  };
  // Where the first converted game of each stretch in each bucket goes.
  std::vector<std::array<std::size_t, hashbuckets>> places(stretches.size());
  std::array<std::size_t, hashbuckets + 1> bucketstarts{};
  std::size_t placed = 0;
  for (std::size_t b = 0; b < hashbuckets; ++b) {
    bucketstarts[b] = placed;
    for (std::size_t k = 0; k < stretches.size(); ++k) {
      places[k][b] = placed;
      placed += stretches[k].within.buckets[b];
    }
  }
  bucketstarts[hashbuckets] = placed;
  std::vector<std::pair<std::uint64_t, std::int32_t>> hashes(placed);
  eachstretch([&](std::size_t k) {
    auto row = static_cast<std::int32_t>(stretches[k].before.games);
    source.eachgamein(stretches[k], [&](const gameview& v) {
      if (v.game->codes.outcome == 0)
        hashes[places[k][bucketof(v.game->hash)]++] = {v.game->hash, row};
      ++row;
    });
  });
  {
    std::atomic<std::size_t> next{0};
    std::vector<std::function<void()>> tasks(
        std::min(std::max<std::size_t>(1, threads), hashbuckets), [&] {
          for (std::size_t b = next++; b < hashbuckets; b = next++)
            std::sort(hashes.begin() + static_cast<std::ptrdiff_t>(bucketstarts[b]),
                      hashes.begin() + static_cast<std::ptrdiff_t>(bucketstarts[b + 1]));
        });
    runtogether(tasks);
  }
  // The places in hashes of the games that share their hash with another,
  // in order, and each row's place there (none: the most a place can be).
  constexpr auto none = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> located;
  for (std::size_t k = 0; k < hashes.size(); ++k) {
    const bool before = k > 0 && hashes[k - 1].first == hashes[k].first;
    const bool after = k + 1 < hashes.size() && hashes[k + 1].first == hashes[k].first;
    if (before || after) located.push_back(static_cast<std::uint32_t>(k));
  }
  duplicatesfound found;
  if (located.empty()) return found;
  const std::uint64_t games = stretches.back().before.games + stretches.back().within.games;
  std::vector<std::uint32_t> placeofrow(games, none);
  for (const std::uint32_t k : located) placeofrow[static_cast<std::size_t>(hashes[k].second)] = k;
  // Where each of them lies, found by each stretch for its rows, by place.
  std::vector<std::uint64_t> whereof(hashes.size());
  eachstretch([&](std::size_t k) {
    std::size_t row = stretches[k].before.games;
    source.eachgamein(stretches[k], [&](const gameview& v) {
      if (const std::uint32_t place = placeofrow[row++]; place != none) whereof[place] = v.where;
    });
  });
  placeofrow = {};
  found.firstof.assign(games, -1);
  // Within each run of one hash, in the order of the rows, each game is
  // compared with the first game of each distinct set of points met so far
  // in that run (nearly always one), whose points are kept until the run
  // ends. Runs are compared on several threads where the source can give
  // games to several at once.
  struct first {
    std::int32_t row;
    int lines, player;
    std::vector<unsigned char> black, white, moves;
    gamerecord game() const { return {lines, player, black, white, moves}; }
  };
  const auto hashat = [&](std::size_t k) { return hashes[located[k]].first; };
  // Takes a part of located; marks its duplicates in found, and gives how
  // many.
  const auto compareruns = [&](std::size_t begin, std::size_t end) {
    std::uint64_t marked = 0;
    std::vector<first> firsts;
    for (std::size_t from = begin, to = begin; from < end; from = to) {
      const std::uint64_t hash = hashat(from);
      for (to = from + 1; to < end && hashat(to) == hash; ++to) {
      }
      firsts.clear();
      for (std::size_t k = from; k < to; ++k) {
        const gameview v = source.gameat(whereof[located[k]]);
        const gamerecord game = gameof(*v.game, v.points);
        const std::int32_t at = hashes[located[k]].second;
        const auto same = std::find_if(firsts.begin(), firsts.end(), [&](const first& f) {
          return comparegames(f.game(), game) == 0;
        });
        if (same != firsts.end()) {
          found.firstof[static_cast<std::size_t>(at)] = same->row;
          ++marked;
          continue;
        }
        firsts.push_back({at,
                          game.lines,
                          game.first,
                          {game.black.begin(), game.black.end()},
                          {game.white.begin(), game.white.end()},
                          {game.moves.begin(), game.moves.end()}});
      }
    }
    return marked;
  };
  if (parts == 1) {
    found.count = compareruns(0, located.size());
  } else {
    // Parts end where a run of one hash does.
    std::vector<std::size_t> bounds{0};
    for (std::size_t p = 1; p < parts; ++p) {
      std::size_t at = std::max(bounds.back(), located.size() * p / parts);
      while (at > bounds.back() && at < located.size() && hashat(at) == hashat(at - 1)) ++at;
      bounds.push_back(at);
    }
    bounds.push_back(located.size());
    std::vector<std::uint64_t> each(parts);
    std::vector<std::function<void()>> tasks;
    for (std::size_t p = 0; p < parts; ++p)
      tasks.emplace_back([&, p] { each[p] = compareruns(bounds[p], bounds[p + 1]); });
    runtogether(tasks);
    for (const std::uint64_t marked : each) found.count += marked;
  }
  return found;
}

// Takes a source, its duplicates (findduplicates) and what to call; calls it
// for every game in the pack's order, each duplicate pointing at its first.
template <class Source>
void visitgames(Source& source, const duplicatesfound& duplicates, const packedvisit& visit) {
  // The first games of duplicates, kept as they are passed: each comes
  // before the games that point at it.
  std::vector<std::int32_t> firsts;
  for (const std::int32_t first : duplicates.firstof)
    if (first >= 0) firsts.push_back(first);
  std::sort(firsts.begin(), firsts.end());
  firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
  std::vector<std::pair<std::string, packedgame>> kept(firsts.size());
  std::int32_t row = 0;
  source.eachgame([&](const gameview& v) {
    const packgame& game = *v.game;
    packedgame told{v.path,     game.game,    v.several, game.codes.outcome,
                    game.legal, game.illegal, nullptr,   game.cut};
    if (const std::int32_t first = duplicates.at(static_cast<std::size_t>(row)); first >= 0) {
      const auto at = std::lower_bound(firsts.begin(), firsts.end(), first);
      told.duplicate = &kept[static_cast<std::size_t>(at - firsts.begin())].second;
    }
    if (const auto at = std::lower_bound(firsts.begin(), firsts.end(), row);
        at != firsts.end() && *at == row) {
      auto& [path, first] = kept[static_cast<std::size_t>(at - firsts.begin())];
      path = v.path;
      first = told;
      first.path = path;
    }
    visit(told);
    ++row;
  });
}

// Takes a descriptor, the games in the pack's order, what to call for each
// game and the size from which a zip field takes its 64-bit form; writes the
// pack (see writepackto).
template <class Source>
int writefrom(int fd, Source& source, const packwriting& how) {
  const packedvisit& visit = how.visit;
  const std::uint64_t zip64from = how.zip64from;
  const unsigned threads = how.threads;
  const std::vector<stretch> stretches = source.stretches(threads, how.stretchgames);
  packtotals totals = stretches.back().before;
  totals.add(stretches.back().within);
  const std::uint64_t games = totals.games;
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  if (totals.records > most || games > most) return EOVERFLOW;
  const duplicatesfound duplicates = findduplicates(source, stretches, threads);
  if (source.error != 0) return source.error;

  packwriter pack;
  pack.out.fd = fd;
  pack.out.writing = true;
  pack.zip64from = zip64from;

  // An array written a piece a stretch: size gives its bytes in a stretch
  // (from its totals and whether it is the first), fill puts them.
  const auto stretched = [&](std::string_view name, std::string_view descr, std::string_view shape,
                             auto size, auto fill) {
    std::vector<std::uint64_t> starts;
    std::uint64_t at = 0;
    for (const stretch& s : stretches) {
      starts.push_back(at);
      at += size(s.within, s.first());
    }
    pack.addpieces(name, descr, shape, at, std::move(starts),
                   [&, fill](sink& out, std::size_t piece) { fill(out, stretches[piece]); });
  };
  // An array of one number a game, of `bytes` bytes little-endian.
  const auto gamearray = [&](std::string_view name, std::string_view descr, int bytes, auto field) {
    stretched(
        name, descr, shapeof(games, false),
        [bytes](const packtotals& t, bool) { return static_cast<std::uint64_t>(bytes) * t.games; },
        [&, bytes, field](sink& out, const stretch& s) {
          source.eachgamein(s, [&](const gameview& v) {
            putle(out, static_cast<std::uint64_t>(field(v)), bytes);
          });
        });
  };
  const auto floatarray = [&](std::string_view name, auto field) {
    stretched(
        name, "<f4", shapeof(games, false), [](const packtotals& t, bool) { return 4 * t.games; },
        [&, field](sink& out, const stretch& s) {
          source.eachgamein(s, [&](const gameview& v) { putfloat(out, field(*v.game)); });
        });
  };
  // The starts of each game's rows of an array (counted, in totals, by
  // counted): 0, then the running count.
  const auto startarray = [&](std::string_view name, auto length, auto counted) {
    stretched(
        name, "<i8", shapeof(games + 1, false),
        [](const packtotals& t, bool first) { return 8 * (t.games + (first ? 1 : 0)); },
        [&, length, counted](sink& out, const stretch& s) {
          std::uint64_t at = counted(s.before);
          if (s.first()) putle(out, 0, 8);
          source.eachgamein(s, [&](const gameview& v) { putle(out, at += length(v), 8); });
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
      return std::pair{2 * skip, 2 * length};
    };
    const auto counted = [run](const packtotals& t) {
      return run == 0 ? t.black : run == 1 ? t.white : t.moves;
    };
    stretched(
        name, "|u1", shapeof(count, true),
        [counted](const packtotals& t, bool) { return 2 * counted(t); },
        [&, where](sink& out, const stretch& s) {
          source.eachgamein(s, [&](const gameview& v) {
            const auto [from, length] = where(*v.game);
            if (length > 0) out.put(v.points + from, length);
          });
        });
    startarray(
        starts, [where](const gameview& v) { return where(*v.game).second / 2; }, counted);
  };

  gamearray("size", "|i1", 1, [](const gameview& v) { return v.game->codes.size; });
  gamearray("first", "|i1", 1, [](const gameview& v) { return v.game->codes.first; });
  gamearray("outcome", "|i1", 1, [](const gameview& v) { return v.game->codes.outcome; });
  gamearray("record", "<i4", 4, [](const gameview& v) { return v.record; });
  gamearray("game", "<i4", 4,
            [](const gameview& v) { return static_cast<std::uint32_t>(v.game->game); });
  pointarrays("moves", "move_start", 2, totals.moves);
  pointarrays("black", "black_start", 0, totals.black);
  pointarrays("white", "white_start", 1, totals.white);
  stretched(
      "path", "|u1", shapeof(totals.pathbytes, false),
      [](const packtotals& t, bool) { return t.pathbytes; },
      [&](sink& out, const stretch& s) {
        source.eachpathin(s, [&](std::string_view path) { out.put(path.data(), path.size()); });
      });
  stretched(
      "path_start", "<i8", shapeof(totals.records + 1, false),
      [](const packtotals& t, bool first) { return 8 * (t.records + (first ? 1 : 0)); },
      [&](sink& out, const stretch& s) {
        std::uint64_t at = s.before.pathbytes;
        if (s.first()) putle(out, 0, 8);
        source.eachpathin(s, [&](std::string_view path) { putle(out, at += path.size(), 8); });
      });
  floatarray("komi", [](const packgame& g) { return g.root.komi; });
  gamearray("handicap", "|i1", 1, [](const gameview& v) { return v.game->root.handicap; });
  gamearray("winner", "|i1", 1, [](const gameview& v) { return v.game->root.winner; });
  gamearray("win_by", "|i1", 1, [](const gameview& v) { return v.game->root.winby; });
  floatarray("margin", [](const packgame& g) { return g.root.margin; });

  gamearray("legal_moves", "<i4", 4,
            [](const gameview& v) { return static_cast<std::uint32_t>(v.game->legal); });
  gamearray("illegal", "|i1", 1, [](const gameview& v) { return v.game->illegal; });
  stretched(
      "capture_points", "|u1", shapeof(totals.captures, true),
      [](const packtotals& t, bool) { return 2 * t.captures; },
      [&](sink& out, const stretch& s) {
        source.eachgamein(s, [&](const gameview& v) {
          if (v.game->taken > 0) out.put(v.captured, 2 * v.game->taken);
        });
      });
  startarray(
      "capture_start", [](const gameview& v) { return v.game->taken; },
      [](const packtotals& t) { return t.captures; });
  stretched(
      "capture_move", "<i4", shapeof(totals.captures, false),
      [](const packtotals& t, bool) { return 4 * t.captures; },
      [&](sink& out, const stretch& s) {
        source.eachgamein(s, [&](const gameview& v) {
          for (std::size_t k = 0; k < v.game->taken; ++k)
            putle(out, static_cast<std::uint32_t>(v.capturemoves[k]), 4);
        });
      });
  gamearray("hash", "<u8", 8, [](const gameview& v) { return v.game->hash; });
  stretched(
      "duplicate", "<i4", shapeof(games, false),
      [](const packtotals& t, bool) { return 4 * t.games; },
      [&](sink& out, const stretch& s) {
        std::size_t row = s.before.games;
        source.eachgamein(s, [&](const gameview&) {
          putle(out, static_cast<std::uint32_t>(duplicates.at(row++)), 4);
        });
      });
  for (std::size_t k = 0; k < roottextnames.size(); ++k) {
    std::string name(roottextnames[k]);
    for (char& c : name) c = static_cast<char>(c - 'A' + 'a');
    const auto skip = [k](const packgame& game) {
      std::size_t before = 0;
      for (std::size_t j = 0; j < k; ++j) before += game.textlengths[j];
      return before;
    };
    stretched(
        name, "|u1", shapeof(totals.texts[k], false),
        [k](const packtotals& t, bool) { return t.texts[k]; },
        [&, k, skip](sink& out, const stretch& s) {
          source.eachgamein(s, [&](const gameview& v) {
            if (v.game->textlengths[k] > 0)
              out.put(v.texts + skip(*v.game), v.game->textlengths[k]);
          });
        });
    startarray(
        name + "_start", [k](const gameview& v) { return v.game->textlengths[k]; },
        [k](const packtotals& t) { return t.texts[k]; });
  }
  pack.writearrays(threads);
  pack.finish();
  if (source.error != 0) return source.error;
  if (pack.out.error != 0) return pack.out.error;
  if (how.counted != nullptr) *how.counted = {games, totals.illegal, duplicates.count, totals.cut};
  if (visit) visitgames(source, duplicates, visit);
  return source.error;
}

}  // namespace

int writepackto(int fd, std::span<const packrows> parts, const packwriting& how) {
  rowssource source(parts);
  return writefrom(fd, source, how);
}

namespace {

// A spill file holds pieces of records in the pack's order, each a header
// (path length, origin, sequence, games, several, first game), the path, then each
// game's fixed fields, its points, its captures (points, then moves) and its
// root texts. A record spilled in the middle lies in two or more pieces of
// one key, in files made one after the other.
constexpr std::size_t gamefields =
    4 + 3 + 24 + 4 + 3 + 4 + 4 + 1 + 8 + 8 + 4 * roottextnames.size() + 8;

// Bytes written to a descriptor through a buffer, every write checked.
struct filewriter {
  int fd = -1;
  std::string buffer;
  int error = 0;
  void put(const void* at, std::size_t n) {
    buffer.append(static_cast<const char*>(at), n);
    if (buffer.size() >= (1u << 16)) flush();
  }
  void flush() {
    if (error == 0 && !buffer.empty()) error = writeall(fd, buffer);
    buffer.clear();
  }
};

// Bytes read from a descriptor from its start, through a buffer.
struct filereader {
  int fd = -1;
  std::uint64_t offset = 0;
  std::vector<unsigned char> buffer = std::vector<unsigned char>(1u << 16);
  std::size_t at = 0, end = 0;
  int error = 0;

  // Takes nothing; gives the file's offset of the next byte read.
  std::uint64_t position() const { return offset - (end - at); }

  // Takes where and how many bytes; reads them. Gives false at the file's
  // end or a failure (EIO for a file cut short).
  bool get(void* into, std::size_t n) {
    auto* out = static_cast<unsigned char*>(into);
    while (n > 0) {
      if (at == end) {
        const ssize_t got = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          if (got < 0) error = errno;
          return false;
        }
        offset += static_cast<std::uint64_t>(got);
        at = 0;
        end = static_cast<std::size_t>(got);
      }
      const std::size_t take = std::min(n, end - at);
      std::copy_n(buffer.data() + at, take, out);
      at += take;
      out += take;
      n -= take;
    }
    return true;
  }
};

// One piece's header and path: its record's origin (worker) and sequence,
// and the number of its first game.
struct piece {
  std::uint64_t worker = 0, sequence = 0, games = 0;
  bool several = false;
  std::int64_t from = 0;
  std::string path;
  // The order of the pack: by path as bytes, then worker and sequence, then
  // first game.
  bool before(const piece& other) const {
    if (path != other.path) return path < other.path;
    if (worker != other.worker) return worker < other.worker;
    if (sequence != other.sequence) return sequence < other.sequence;
    return from < other.from;
  }
  bool samerecord(const piece& other) const {
    return path == other.path && worker == other.worker && sequence == other.sequence;
  }
};

// Takes a writer and a piece; puts its header and path.
void putpiece(filewriter& out, const piece& p) {
  const std::uint64_t header[6] = {p.path.size(),       p.worker,
                                   p.sequence,          p.games,
                                   p.several ? 1u : 0u, static_cast<std::uint64_t>(p.from)};
  out.put(header, sizeof header);
  out.put(p.path.data(), p.path.size());
}

// Takes a reader; reads a piece's header and path. Gives false at the end.
bool getpiece(filereader& in, piece& p) {
  std::uint64_t header[6];
  if (!in.get(header, sizeof header)) return false;
  p.worker = header[1];
  p.sequence = header[2];
  p.games = header[3];
  p.several = header[4] != 0;
  p.from = static_cast<std::int64_t>(header[5]);
  p.path.resize(static_cast<std::size_t>(header[0]));
  if (in.get(p.path.data(), p.path.size())) return true;
  if (in.error == 0) in.error = EIO;
  return false;
}

// Takes a game's fixed fields, in the order of a spill file, and a function
// of each field; calls it on each.
template <class Game, class Call>
void eachfield(Game& game, Call&& field) {
  field(game.game);
  field(game.codes.size);
  field(game.codes.first);
  field(game.codes.outcome);
  field(game.codes.black);
  field(game.codes.white);
  field(game.codes.moves);
  field(game.root.komi);
  field(game.root.handicap);
  field(game.root.winner);
  field(game.root.winby);
  field(game.root.margin);
  field(game.legal);
  field(game.illegal);
  field(game.hash);
  field(game.taken);
  for (auto& length : game.textlengths) field(length);
  field(game.cut);
}
static_assert(sizeof(std::size_t) == 8, "a spill file's counts are 8 bytes");

// Takes a game's bytes; gives how many its root texts hold.
std::size_t textbytes(const packgame& game) {
  std::size_t total = 0;
  for (const std::uint32_t length : game.textlengths) total += length;
  return total;
}

// Takes a writer and a game's view; puts the game.
void putgame(filewriter& out, const gameview& v) {
  const packgame& game = *v.game;
  unsigned char fields[gamefields];
  unsigned char* at = fields;
  eachfield(game, [&at](const auto& value) {
    std::memcpy(at, &value, sizeof value);
    at += sizeof value;
  });
  out.put(fields, gamefields);
  out.put(v.points, 2 * (game.codes.black + game.codes.white + game.codes.moves));
  out.put(v.captured, 2 * game.taken);
  out.put(v.capturemoves, sizeof(std::int32_t) * game.taken);
  out.put(v.texts, textbytes(game));
}

// A game read back from a spill file: its row and its bytes.
struct spilledgame {
  packgame game;
  std::vector<unsigned char> points, captured, texts;
  std::vector<std::int32_t> capturemoves;

  // Takes its record's place, where it lay, its path and whether its record
  // holds several games; gives its view.
  gameview view(std::size_t record, std::uint64_t where, std::string_view path,
                bool several) const {
    return {&game, points.data(), captured.data(), capturemoves.data(), texts.data(), record,
            where, path,          several};
  }
};

// Takes a reader and where a game goes; reads the game. Gives false when it
// cannot (the reader's error set).
bool getgame(filereader& in, spilledgame& into) {
  unsigned char fields[gamefields];
  packgame& game = into.game;
  const auto cut = [&in] {
    if (in.error == 0) in.error = EIO;
    return false;
  };
  if (!in.get(fields, gamefields)) return cut();
  const unsigned char* at = fields;
  eachfield(game, [&at](auto& value) {
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
  });
  game.points = game.captures = game.texts = 0;
  into.points.resize(2 * (game.codes.black + game.codes.white + game.codes.moves));
  into.captured.resize(2 * game.taken);
  into.capturemoves.resize(game.taken);
  into.texts.resize(textbytes(game));
  if (!in.get(into.points.data(), into.points.size()) ||
      !in.get(into.captured.data(), into.captured.size()) ||
      !in.get(into.capturemoves.data(), sizeof(std::int32_t) * into.capturemoves.size()) ||
      !in.get(into.texts.data(), into.texts.size()))
    return cut();
  return true;
}

// Takes a descriptor, where bytes go, how many and the offset of the first;
// reads them. Gives 0, the errno, or EIO for a file cut short.
int readat(int fd, unsigned char* into, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    const ssize_t got = pread(fd, into, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    into += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return 0;
}

// The games of the pack in its order, from the merged file of every piece:
// the pieces of one record follow one another.
struct mergedsource {
  // gameat reads the merged file through one buffer: one thread at a time.
  static constexpr bool sharedreads = false;
  int fd = -1;
  packtotals totals;
  // The first failure; set by whichever thread meets it, as arrays are
  // written by several at once.
  std::atomic<int> error{0};
  spilledgame again;  // the game that gameat gives

  // Takes a function of each piece's header, its record's place and a
  // function of its games; reads the file once through.
  template <class Call>
  void eachpiece(Call&& call) {
    filereader in;
    in.fd = fd;
    piece p, last;
    std::uint64_t record = 0;
    bool any = false;
    while (error == 0 && getpiece(in, p)) {
      const bool fresh = !any || !p.samerecord(last);
      if (fresh && any) ++record;
      any = true;
      call(p, fresh, record, in);
      last = std::move(p);
    }
    if (error == 0) error = in.error;
  }
  template <class Call>
  void eachgame(Call&& call) {
    spilledgame game;
    eachpiece([&](const piece& p, bool, std::uint64_t record, filereader& in) {
      for (std::uint64_t g = 0; g < p.games; ++g) {
        const std::uint64_t where = in.position();
        if (!getgame(in, game)) {
          error = in.error;
          return;
        }
        call(static_cast<const gameview&>(
            game.view(static_cast<std::size_t>(record), where, p.path, p.several)));
      }
    });
  }
  // Takes where a game lay; reads its row and points again, good until the
  // next call (its captures and texts are not read, nor its record's path).
  gameview gameat(std::uint64_t where) {
    unsigned char fields[gamefields];
    if (error == 0) error = readat(fd, fields, gamefields, where);
    if (error != 0) return again.view(0, where, {}, false);
    const unsigned char* at = fields;
    eachfield(again.game, [&at](auto& value) {
      std::memcpy(&value, at, sizeof value);
      at += sizeof value;
    });
    const gamecodes& c = again.game.codes;
    again.game.points = 0;
    again.points.resize(2 * (c.black + c.white + c.moves));
    error = readat(fd, again.points.data(), again.points.size(), where + gamefields);
    return again.view(0, where, {}, false);
  }
  template <class Call>
  void eachpath(Call&& call) {
    spilledgame game;
    eachpiece([&](const piece& p, bool fresh, std::uint64_t, filereader& in) {
      if (fresh) call(std::string_view(p.path));
      for (std::uint64_t g = 0; g < p.games; ++g)
        if (!getgame(in, game)) {
          error = in.error;
          return;
        }
    });
  }
  // Takes the threads that write and the games a stretch should hold;
  // gives one stretch, the whole file: it is read through from its start.
  std::vector<stretch> stretches(unsigned, std::uint64_t) const { return {{0, 0, totals, {}}}; }
  template <class Call>
  void eachgamein(const stretch&, Call&& call) {
    eachgame(call);
  }
  template <class Call>
  void eachpathin(const stretch&, Call&& call) {
    eachpath(call);
  }
};

// Takes the files spilled, in the order they were made, and the file to
// merge them into; writes every piece there in the pack's order (pieces of
// one key in the order of their files) and counts the pack's totals.
int mergespills(std::span<const int> spilled, mergedsource& merged) {
  struct head {
    filereader in;
    piece p;
    bool live = false;
  };
  std::vector<head> heads(spilled.size());
  for (std::size_t k = 0; k < spilled.size(); ++k) {
    heads[k].in.fd = spilled[k];
    heads[k].live = getpiece(heads[k].in, heads[k].p);
    if (heads[k].in.error != 0) return heads[k].in.error;
  }
  filewriter out;
  out.fd = merged.fd;
  spilledgame game;
  piece last;
  bool any = false;
  for (;;) {
    // The first head in the pack's order, the earlier file among equals.
    std::size_t best = heads.size();
    for (std::size_t k = 0; k < heads.size(); ++k)
      if (heads[k].live && (best == heads.size() || heads[k].p.before(heads[best].p))) best = k;
    if (best == heads.size()) break;
    head& h = heads[best];
    if (!any || !h.p.samerecord(last)) {
      ++merged.totals.records;
      merged.totals.pathbytes += h.p.path.size();
    }
    any = true;
    putpiece(out, h.p);
    for (std::uint64_t g = 0; g < h.p.games; ++g) {
      if (!getgame(h.in, game)) return h.in.error;
      merged.totals.count(game.game);
      putgame(out, game.view(0, 0, {}, false));
    }
    last = std::move(h.p);
    h.live = getpiece(h.in, h.p);
    if (h.in.error != 0) return h.in.error;
  }
  out.flush();
  return out.error;
}

}  // namespace

spillfile spillrows(packrows& rows, bool goeson, const std::string& beside) {
  spillfile spill = makespill(beside);
  if (spill.error != 0) return spill;
  std::vector<const packentry*> order;
  order.reserve(rows.records.size());
  for (const packentry& entry : rows.records) order.push_back(&entry);
  const auto pathof = [&rows](const packentry* e) {
    return std::string_view(rows.paths.data() + e->path, e->pathlength);
  };
  // In the pack's order, as piece::before orders pieces.
  std::stable_sort(order.begin(), order.end(), [&](const packentry* a, const packentry* b) {
    return std::tuple(pathof(a), a->origin, a->sequence, a->from) <
           std::tuple(pathof(b), b->origin, b->sequence, b->from);
  });
  filewriter out;
  out.fd = spill.file.get();
  piece p;
  for (const packentry* entry : order) {
    p.worker = entry->origin;
    p.sequence = entry->sequence;
    p.games = entry->games;
    p.several = entry->several;
    p.from = entry->from;
    p.path = pathof(entry);
    putpiece(out, p);
    for (std::size_t g = entry->firstgame; g < entry->firstgame + entry->games; ++g) {
      const packgame& game = rows.games[g];
      putgame(out, {&game,
                    rows.points.data() + game.points,
                    rows.captures.points.data() + 2 * game.captures,
                    rows.captures.moves.data() + game.captures,
                    rows.texts.data() + game.texts,
                    0,
                    0,
                    {},
                    false});
    }
  }
  out.flush();
  if (out.error != 0) return {descriptor(), out.error};
  // The record that goes on begins again with its path, origin and
  // sequence, from its next game.
  std::string path;
  packentry next;
  if (goeson && !rows.records.empty()) {
    const packentry& last = rows.records.back();
    path = pathof(&last);
    next = last;
    next.from = last.from + static_cast<std::int32_t>(last.games);
  }
  rows.paths = std::string();
  rows.records = std::vector<packentry>();
  rows.games = std::vector<packgame>();
  rows.points = std::vector<unsigned char>();
  rows.captures = capturelist();
  rows.texts = std::vector<unsigned char>();
  ++rows.spills;
  if (goeson) {
    rows.records.push_back(
        {0, path.size(), 0, 0, next.sequence, next.several, next.origin, next.from});
    rows.paths = std::move(path);
  }
  return spill;
}

// At most this many files are merged at once: each takes a buffer.
constexpr std::size_t mergedatonce = 64;

spillfile mergespilled(std::span<const descriptor> spilled, const std::string& beside) {
  spillfile merged = makespill(beside);
  if (merged.error != 0) return merged;
  std::vector<int> files;
  for (const descriptor& file : spilled) files.push_back(file.get());
  mergedsource counts;
  counts.fd = merged.file.get();
  if (const int failure = mergespills(files, counts); failure != 0) return {descriptor(), failure};
  return merged;
}

int writepackfrom(int fd, std::span<packrows> parts, std::span<const descriptor> spilled,
                  const std::string& beside, const packwriting& how) {
  if (spilled.empty()) return writepackto(fd, parts, how);
  std::vector<int> files;
  for (const descriptor& file : spilled) files.push_back(file.get());
  // What is left in memory is spilled too, after the files made before.
  std::vector<descriptor> last;
  for (packrows& rows : parts) {
    if (rows.records.empty()) continue;
    spillfile spill = spillrows(rows, false, beside);
    if (spill.error != 0) return spill.error;
    files.push_back(spill.file.get());
    last.push_back(std::move(spill.file));
  }
  // Merged by groups, each group's merge standing in its place, until one
  // merge takes them all.
  while (files.size() > mergedatonce) {
    std::vector<descriptor> groups;
    std::vector<int> next;
    for (std::size_t from = 0; from < files.size(); from += mergedatonce) {
      spillfile group = makespill(beside);
      if (group.error != 0) return group.error;
      mergedsource counts;
      counts.fd = group.file.get();
      const std::size_t count = std::min(mergedatonce, files.size() - from);
      if (const int failure = mergespills({files.data() + from, count}, counts); failure != 0)
        return failure;
      next.push_back(group.file.get());
      groups.push_back(std::move(group.file));
    }
    files = std::move(next);
    last = std::move(groups);
  }
  spillfile merged = makespill(beside);
  if (merged.error != 0) return merged.error;
  mergedsource source;
  source.fd = merged.file.get();
  if (const int failure = mergespills(files, source); failure != 0) return failure;
  last.clear();
  packwriting writing = how;
  writing.zip64from = mark32;
  return writefrom(fd, source, writing);
}
