// The scheduler: runs a sequence of blocks through their stages on a fixed
// number of slots, on the calling thread alone or with workers, through one
// driver. The calling thread works as the workers do.
//
//   claim    in input order, one thread at a time: the next block is taken
//            into a free slot;
//   prepare  any thread, several at once: the block is read and parsed
//            (by the claiming thread, unless the claim read it: then the
//            claiming thread reads on while another parses it);
//   place    in input order, one at a time: the block learns where it
//            stands from the blocks before it;
//   finish   any thread: the placed block is selected and formatted (by
//            the thread that prepared it, at once, when it is placed as
//            soon as it is prepared: its lines are still in that core's
//            cache);
//   write    in input order, one thread at a time: the block is written
//            and its slot is free again.
//
// Where the output can be written at any offset, two steps come between
// finish and write, so that writing the text is not a serial stage:
//
//   settle   in input order, one at a time: the finished block learns where
//            its text goes in the output;
//   store    any thread, one at a time, in input order: the block's text
//            is written there; write then only ends the block's course.
//
// A step in input order is taken by whichever thread finds it ready, never
// handed to a sleeping one; threads wait only when no step is ready at all,
// or when a claim waits for the blocks before it to be placed (rare: a
// stream's long line), which prepares the block handed on itself meanwhile.
// The stages themselves know nothing of threads; the scheduler never looks
// inside a block. It knows a block only by its slot.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <thread>

namespace gridsift {

// What a claim may wait for.
class ClaimWaits {
 public:
  // Waits until every block claimed before the one being claimed is placed,
  // preparing them meanwhile where no other thread is there to; returns
  // false when one of them never will be (the run ends before the block
  // being claimed is written).
  virtual bool blocks_before_placed() = 0;

 protected:
  ~ClaimWaits() = default;
};

// What the scheduler runs on each block; every call names the block's slot.
class BlockStages {
 public:
  virtual ~BlockStages() = default;
  // Takes the next block into `slot`; returns true when no block follows it
  // (the input ended, or taking it failed). `thread` says which thread
  // claims it, 0 for the calling one, the workers from 1 to
  // ScheduleSettings::workers; the same thread then prepares it, unless
  // claim_reads(). A claim that needs to know what the blocks before it are
  // may wait for them through `waits`.
  virtual bool claim(std::size_t slot, unsigned thread, ClaimWaits& waits) = 0;
  // Whether claim reads the block itself (an input read in order), so that
  // the claiming thread does best to read on while another thread prepares
  // what it read; asked once.
  virtual bool claim_reads() const { return false; }
  virtual void prepare(std::size_t slot) = 0;
  // Returns false when the block failed: no later block is placed, finished
  // or written, and this one is only handed to write, which reports it.
  virtual bool place(std::size_t slot) = 0;
  // Asked, in order, of a block just placed: whether no block after it is
  // wanted (a block that turned out to end the input). None after it is
  // then placed, finished, settled or written.
  virtual bool ends_input(std::size_t slot) const {
    (void)slot;
    return false;
  }
  virtual void finish(std::size_t slot) = 0;
  // Returns false when the run ends with this block (the last block, a
  // failed one, or a write that failed).
  virtual bool write(std::size_t slot) = 0;

  // Whether blocks are settled and stored (see above); asked once.
  virtual bool stores_anywhere() const { return false; }
  // Runs under the scheduler's lock: it must be short.
  virtual void settle(std::size_t slot) { (void)slot; }
  virtual void store(std::size_t slot) { (void)slot; }
};

struct ScheduleSettings {
  unsigned workers = 0;   // threads started besides the calling one, which also works
  std::size_t slots = 1;  // blocks in flight at most, at least 1
  // Starts one worker; a thread that cannot be started (std::system_error)
  // leaves the run with the workers that did start, or none. Replaced by
  // tests to inject failures.
  std::function<std::thread(std::function<void()>)> start_thread = [](std::function<void()> body) {
    return std::thread(std::move(body));
  };
};

// Runs blocks through `stages` until write returns false. Every thread it
// started is joined before it returns, on every path. Returns the exception
// a stage threw (the earliest block's in input order, for which write is
// then not called), or null when write ended the run.
std::exception_ptr run_blocks(BlockStages& stages, const ScheduleSettings& settings);

}  // namespace gridsift
