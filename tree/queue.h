// The queue between the walk and the workers, and the walk's end of it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "convert/claims.h"
#include "convert/convertfile.h"
#include "convert/outcome.h"
#include "pack/pack.h"
#include "tree/place.h"

// Records of one folder, taken by one worker together: workers that create
// files in different folders do not wait for one another on a folder's lock.
// An archive comes in a batch of its own.
using recordbatch = std::vector<recordjob>;

// What became of a record converted, before its output is placed.
struct membermade {
  fileoutcome result;    // converted (its output in output), or why not
  std::string output;    // the output file's bytes
  bool several = false;  // its record held two or more game trees
};

struct heldmembers;

// A record member of an archive, read by the thread that reads the archive
// and handed to a worker to convert and place.
struct memberjob {
  memberplace place;       // its name and output
  bool duplicate = false;  // an earlier member of the archive has its output
  loadedrecord loaded;     // its bytes, or why they are not there, and the charge they hold
  // Handed on before its stream was verified: once converted it is kept
  // there, not placed, its charge held; null when it may be placed.
  std::shared_ptr<heldmembers> hold;
  std::optional<membermade> made;  // once converted, until placed
};

// Members of one folder of one archive, in its order, with their charges
// held: a batch in flight holds one folder open.
using memberbatch = std::vector<memberjob>;

// Takes a batch of members and a member; gives whether the member goes into
// another folder than the batch's members (a member that goes into none, and
// an empty batch, go with any).
bool isotherfolder(const memberbatch& batch, const memberjob& member);

// The members of one archive handed on before its stream was verified, once
// converted: kept with their charges, unplaced and unsaid, until its reader
// knows the stream's verdict.
struct heldmembers {
  std::mutex lock;
  std::condition_variable changed;  // told as each is kept
  memberbatch kept;
};

// With --pack, a record of many games split by the worker that loaded it:
// its name and loaded text (with the charge it holds), shared by its
// batches and dropped with the last of them.
struct splitrecord {
  std::string name;
  loadedrecord loaded;
};

// A batch of a split record's games, for any worker to pack.
struct gamejob {
  std::shared_ptr<const splitrecord> record;
  packbatch batch;
};

// What a worker takes: records to load, members already loaded, or a
// batch of a split record's games.
using workbatch = std::variant<recordbatch, memberbatch, gamejob>;

// A bounded queue of record batches, and beside it the batches of members
// that the archives' readers hand on: the walk waits while the records are
// at their bound, the workers while nothing is queued; members never wait
// (the budget bounds what they hold), and past their bound, twice the
// records', are left to their reader, so that the folders they hold stay
// bounded too; so are batches of games, left to the worker that split their
// record. Archives are taken first, so that several are read at once, then
// batches of games and members, whose charges are held, then records. Once
// stopped, nothing more goes in or comes out.
class jobqueue {
 public:
  // Takes the most batches of records (and archives) that may wait.
  explicit jobqueue(std::size_t most) : capacity(most) {}

  // Takes a batch of records, or an archive alone; queues it, waiting for
  // room. Gives false when the queue was stopped (the batch is dropped).
  bool push(recordbatch&& records);

  // Takes a batch of members; queues it at once. Gives false when the queue
  // was stopped or holds as many batches of members as it may (the batch is
  // left with the caller).
  bool pushmembers(memberbatch& members);

  // Takes nothing; gives the next batch, waiting for one, or nothing when
  // the queue is closed, empty and every batch of records taken is done (an
  // archive being read may queue members), or was stopped. A batch of
  // records taken is done when the taker calls done.
  std::optional<workbatch> pop();

  // Takes a count; gives the oldest batch of members without waiting when
  // more than that many are queued, else nothing.
  std::optional<memberbatch> popmembers(std::size_t above);

  // Takes a batch of games and how many may wait; queues it at once. Gives
  // false when the queue was stopped or holds that many (the batch is left
  // with the caller).
  bool pushgames(gamejob& games, std::size_t most);

  // Takes nothing; gives the oldest batch of games without waiting, or
  // nothing.
  std::optional<gamejob> popgames();

  // A batch of records that pop gave is done.
  void done();

  // Takes nothing; gives whether some taker is waiting in pop for a batch.
  bool anyidle();

  // No more records will come: workers finish what is queued.
  void close();

  // Stop now: batches still queued are dropped, waiting callers return.
  // Gives the batches of members dropped, whose charges are held.
  std::vector<memberbatch> stop();

 private:
  std::mutex lock;
  std::condition_variable notempty;
  std::condition_variable notfull;
  std::deque<recordbatch> archives;
  std::deque<memberbatch> members;
  std::deque<gamejob> games;
  std::deque<recordbatch> jobs;
  std::size_t capacity;
  std::size_t busy = 0;  // batches of records taken and not yet done
  std::size_t idle = 0;  // takers waiting in pop
  bool closed = false;
  bool stopped = false;
};

// The walk's end of the queue: it gathers the records found into batches of
// one folder and queues each batch once it is full or the folder changes. A
// batch holds one record at first and grows with the records found, to the
// records found per worker, at most 500: while few are found, single records
// set every worker going at once; once many are, large batches keep a
// folder's records on one worker and take the queue's lock once per batch
// rather than once per record.
class batchsender {
 public:
  // Takes the queue, the number of workers and the count of records found,
  // which each record sent adds to.
  batchsender(jobqueue& to, unsigned workercount, std::atomic<std::uint64_t>& foundcount)
      : queue(to), workers(workercount), found(foundcount) {}

  // Takes a record; adds it to the batch, queueing the batch before it when
  // the record lies in another folder and after it once the batch is full;
  // an archive goes alone, and is not counted (its members are, as they are
  // read). Gives false when the queue was stopped.
  bool send(recordjob&& job);

  // Takes nothing; queues the batch gathered, if any. Gives false when the
  // queue was stopped.
  bool flush();

 private:
  jobqueue& queue;
  const unsigned workers;
  std::atomic<std::uint64_t>& found;
  recordbatch batch;
  std::string folder;  // the folder of the batch's records, as their paths spell it
};
