// The pack: every game of every record of a run as NumPy arrays in one .npz
// file (a zip of .npy files, stored, little-endian, C order), ordered by
// record path and game number whatever order the records came in.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convertgame.h"
#include "convert/descriptor.h"
#include "convert/outputfile.h"
#include "facts/getroot.h"
#include "facts/getroottexts.h"
#include "rules/replay.h"

// One game's row: its record, its number there, its codes and root facts,
// where its points lie in the rows' points (Black's setup stones, then
// White's, then the moves, two bytes each), what its replay found, where
// its captures and its root's texts lie, and where its bytes were cut.
struct packgame {
  std::size_t record = 0;  // index into packrows::records
  std::int32_t game = 0;   // from 0 within the record
  gamecodes codes;
  rootfacts root;
  std::size_t points = 0;
  std::int32_t legal = 0;    // its moves legal from the first; 0 when refused
  std::int8_t illegal = 0;   // the kind (illegalkind) of the move at legal, 0 when none
  std::uint64_t hash = 0;    // hashgame of its points, 0 when refused
  std::size_t captures = 0;  // its first stone taken in packrows::captures
  std::size_t taken = 0;     // the stones its moves took
  std::size_t texts = 0;     // its first root text's first byte in packrows::texts
  std::array<std::uint32_t, roottextnames.size()> textlengths{};  // each text's bytes
  std::int64_t cut = -1;  // the offset in its own bytes of the 0xFF that ended them, -1 when none
};

// One record, or a piece of one: its path in packrows::paths and its games,
// which follow one another in packrows::games. A record is told by its
// path, origin and sequence; its pieces, in any worker's rows, follow the
// numbers of their first games.
struct packentry {
  std::size_t path = 0;
  std::size_t pathlength = 0;
  std::size_t firstgame = 0;
  std::size_t games = 0;
  std::uint64_t sequence = 0;  // its place among the records of its origin's worker
  bool several = false;        // it holds two or more game trees (its games are named #N)
  std::size_t origin = 0;      // the worker whose sequence it has: the one that split it
  std::int32_t from = 0;       // the number of its first game in its record
};

// The rows gathered so far, by one worker or by all.
struct packrows {
  std::size_t worker = 0;          // whose rows these are: records sort by path, then by this
  std::uint64_t nextsequence = 0;  // the sequence of the next record
  std::uint64_t spills = 0;        // the times these rows were spilled
  std::string paths;
  std::vector<packentry> records;
  std::vector<packgame> games;
  std::vector<unsigned char> points;
  capturelist captures;              // every game's captured stones, game after game
  std::vector<unsigned char> texts;  // every game's root texts, one after another
  // Room for a game's root texts as they are read, kept from record to
  // record so that reading them allocates nothing once it has grown.
  std::array<std::vector<unsigned char>, roottextnames.size()> textroom;
};

// Takes the rows, a record's path, its text loaded raw (its bytes to their
// end, any 0xFF among them, then the marker; which the chain rewrites) and
// the board-size code of a game with no SZ[ (0: none, see convertgame);
// adds the record and one row per game: each game tree of a record of two
// or more (found over all its bytes), else all its bytes, each converted as
// a record of just its own bytes: cut at its own first 0xFF (noted in its
// row), its root texts read as written, then upper-cased as loading does,
// converted with the pack's reading of its points and, when converted,
// replayed and hashed. Gives the number of games added,
// the last rows of rows.games. When memory runs out (std::bad_alloc) the rows are left as they
// were. aftergame, when given, is called after each game with the rows and the game's outcome code;
// it may spill the rows (spillrows, the record going on), and then the games added are no longer
// all in rows.games.
std::size_t packrecord(packrows& rows, std::string_view path, std::span<unsigned char> text,
                       int defaultsize = 0,
                       const std::function<void(packrows&, std::int8_t)>& aftergame = {});

// A batch of the game trees of a record of several, packed apart from its
// other games (by any worker): where the scan of its trees goes on from, how
// many, the number of the first, and the record's origin and sequence.
struct packbatch {
  std::size_t at = 0;
  std::size_t count = 0;
  std::int32_t first = 0;
  std::size_t origin = 0;
  std::uint64_t sequence = 0;
};

// Takes a record's text loaded raw and holding two or more game trees,
// where to go on from (0 at first), the most trees and the most bytes of a
// batch, and the number of its first game; gives the next batch (count 0
// when no tree is left), from set past it. Its origin and sequence are left
// to the caller.
packbatch getpackbatch(std::span<const unsigned char> text, std::size_t& from, std::size_t most,
                       std::size_t bytes, std::int32_t first);

// Takes the rows, a record's path, its text loaded raw (read, never
// written: other workers read it too), a batch of it, the board-size code
// of a game with no SZ[ and what to call after each game; adds the batch's
// games as a piece of that record, each converted as packrecord converts
// it. Gives the number of games added; rows as packrecord leaves them when
// memory runs out.
std::size_t packgamebatch(packrows& rows, std::string_view path,
                          std::span<const unsigned char> text, const packbatch& batch,
                          int defaultsize = 0,
                          const std::function<void(packrows&, std::int8_t)>& aftergame = {});

// Takes rows; gives the bytes their buffers hold.
std::uint64_t getrowsbytes(const packrows& rows);

// Takes a converted game's row and its points; gives the game to replay,
// its spans into those points.
gamerecord gameof(const packgame& game, const unsigned char* points);

// Takes rows, whether their last record goes on (its next games still to
// come) and the path of a file beside which to make the spill file; writes
// the rows, their records in the pack's order, into a new file there, which
// is unlinked at once (so that nothing is left whatever happens) and never
// made through a link, and empties the rows, freeing their buffers (a
// record that goes on is begun again, with no game). Gives the open file,
// or the errno with the rows as they were.
spillfile spillrows(packrows& rows, bool goeson, const std::string& beside);

// One game of a pack written, as its report tells it.
struct packedgame {
  std::string_view path;                  // its record's path
  std::int32_t game = 0;                  // from 0 within the record
  bool several = false;                   // the record holds two or more game trees
  std::int8_t outcome = 0;                // 0 converted, else the refusal's code (convertgame)
  std::int32_t legal = 0;                 // its moves legal from the first
  std::int8_t illegal = 0;                // the kind of the move at legal, 0 when none
  const packedgame* duplicate = nullptr;  // the first earlier game of the same points
  std::int64_t cut = -1;                  // where its bytes were cut (packgame::cut)
};

// Called for every game of a pack being written, in the pack's order.
using packedvisit = std::function<void(const packedgame& game)>;

// What a pack holds, counted as it is written: its games, those with an
// illegal move, those that are duplicates and those cut at a byte 0xFF.
struct packedcounts {
  std::uint64_t games = 0, illegal = 0, duplicates = 0, cut = 0;
};

// How a pack is written.
struct packwriting {
  unsigned threads = 1;  // how many may write its arrays at once (into a regular file)
  packedvisit visit;     // called for each game once the pack is written; none: nothing
  std::uint64_t zip64from =
      0xFFFFFFFF;  // where a zip field takes its 64-bit form (smaller: to test it)
  // The games of a stretch of records at least, each stretch of every array
  // written on its own, several at once (0: chosen by the pack's size and
  // the threads; smaller: to test it).
  std::uint64_t stretchgames = 0;
  packedcounts* counted = nullptr;  // when given, filled once the pack is written
};

// Takes the rows of every worker, a descriptor open for writing and how to
// write; writes the whole pack there, every write checked, then calls visit
// for each game. The bytes are the same however many threads write them.
// Gives 0, EOVERFLOW for more records or games than an int32 counts, or the
// errno of the failed write.
int writepackto(int fd, std::span<const packrows> parts, const packwriting& how = {});

// Takes files spilled (in the order they were made) and where to spill;
// merges them into one new spill file that stands for them all, in their
// place in that order. Gives it open, or the errno.
spillfile mergespilled(std::span<const descriptor> spilled, const std::string& beside);

// Takes a descriptor open for writing, the rows of every worker, the files
// spilled so far (spillrows, in the order they were made), where to spill
// and how to write; writes the whole pack there, the rows left spilled too
// and every file merged into the same bytes as writepackto gives for all the
// rows kept in memory, and calls visit as writepackto does. Gives 0 or the
// errno of the first failure, EOVERFLOW as writepackto.
int writepackfrom(int fd, std::span<packrows> parts, std::span<const descriptor> spilled,
                  const std::string& beside, const packwriting& how = {});
