#include "pipeline/scheduler.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "pointfile/assertions.h"

namespace gridsift {
namespace {

enum class SlotState : std::uint8_t {
  free,       // no block, or its block was written
  claimed,    // taken; being prepared
  read,       // taken and read, handed on: waiting for a thread to prepare it
  prepared,   // waiting to be placed in order
  placed,     // waiting for a thread to finish it
  finishing,  // being finished
  finished,   // waiting to be settled in order (when stored anywhere)
  settled,    // waiting for a thread to store it
  storing,    // being stored
  done,       // waiting to be written in order (also a failed block)
};

class Schedule {
 public:
  static constexpr unsigned kSpinsBeforeSleeping = 64;
  static constexpr unsigned kTriesBeforeSleeping = 200;
  static constexpr std::size_t kNoSlot = SIZE_MAX;

  Schedule(BlockStages& stages, const ScheduleSettings& settings)
      : stages_(stages),
        stores_anywhere_(stages.stores_anywhere()),
        claim_reads_(stages.claim_reads() && settings.workers > 0),
        states_(settings.slots == 0 ? 1 : settings.slots, SlotState::free),
        errors_(states_.size()),
        sequence_(states_.size(), 0) {}

  // Every thread, the calling one too (thread 0; the workers count from 1):
  // does whatever step is ready until the run is over. Alone, a thread that
  // finds no step ready has stalled, which the steps' order rules out.
  void work(unsigned thread, bool alone) {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    relock(lock);
    unsigned spins = 0;
    while (!stop_) {
      if (work_once(lock, thread)) {
        spins = 0;
        continue;
      }
      if (alone) {
        end_run(std::make_exception_ptr(std::logic_error("stalled")));
        break;
      }
      // A claim that reads nothing ends within microseconds and readies a
      // step, and so does a store (one block's text, a few tens of
      // microseconds), which frees a slot: a thread that waits for either
      // gives way a few times before it sleeps, since being woken costs more
      // than the step, and the slot would wait for it meanwhile. Only a few:
      // a thread in the step that lost its processor would leave it giving
      // way for nothing. A claim that reads waits for its input far longer.
      // It takes the lock again only once a slot changed, not to look in
      // vain while the thread in the step needs it.
      if ((storing_ || (claiming_ && !claim_reads_)) && spins < kSpinsBeforeSleeping) {
        const std::uint64_t seen = changes_.load(std::memory_order_relaxed);
        unlock_and_wake(lock);
        do {
          ++spins;
          std::this_thread::yield();
        } while (spins < kSpinsBeforeSleeping && changes_.load(std::memory_order_relaxed) == seen);
        relock(lock);
        continue;
      }
      spins = 0;
      if (wakes_ > 0) {
        // The threads this one readied steps for are told before it sleeps.
        unlock_and_wake(lock);
        relock(lock);
        continue;
      }
      ++idle_;
      ready_.wait(lock);
      --idle_;
    }
  }

  // Ends the run: every thread leaves its loop after the step it is in.
  void stop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    changes_.fetch_add(1, std::memory_order_relaxed);
    ready_.notify_all();
    placed_.notify_all();
  }

  std::exception_ptr error() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

  // ClaimWaits::blocks_before_placed, for the claim in progress.
  bool blocks_before_placed() {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    relock(lock);
    const std::uint64_t claimed = next_claim_ - 1;  // claims are one at a time
    while (next_place_ < claimed && !placement_stopped_ && !stop_) {
      if (handed_off_ != kNoSlot) {
        // Perhaps no other thread is there to prepare it: the workers may
        // not have started.
        const std::size_t slot = handed_off_;
        handed_off_ = kNoSlot;
        move(slot, SlotState::read, SlotState::claimed);
        prepare(lock, slot);
        continue;
      }
      ++placement_waits_;
      placed_.wait(lock);
      --placement_waits_;
    }
    return next_place_ >= claimed && !stop_;
  }

 private:
  // Does one step, if one is ready, and returns whether it did. Called and
  // returns with the lock held; the stages run without it, except place and
  // settle, which are short and run under it in order.
  //
  // The order of preference frees slots soonest: writing the next block in
  // order, then storing a settled block, then finishing a placed one, and
  // only then claiming and preparing a new one. No thread ever waits for
  // another to take a step it could take itself: whichever thread makes the
  // next block in order ready moves it on, so the data path never hands work
  // to a sleeping thread.
  bool work_once(std::unique_lock<std::mutex>& lock, unsigned thread) {
    if (!writing_ && states_[slot_of(next_write_)] == SlotState::done) {
      write_next(lock);
      return true;
    }
    if (!storing_ && next_store_ < settled_end_) {
      const std::size_t slot = slot_of(next_store_++);
      move(slot, SlotState::settled, SlotState::storing);
      storing_ = true;
      const std::exception_ptr error = run_unlocked(lock, [&] { stages_.store(slot); });
      storing_ = false;
      errors_[slot] = error;
      move(slot, SlotState::storing, SlotState::done);
      return true;
    }
    skip_finished_blocks();
    if (next_finish_ < placed_end_) {
      finish(lock, slot_of(next_finish_++));
      return true;
    }
    if (!claiming_ && !input_ended_ && states_[slot_of(next_claim_)] == SlotState::free) {
      claim_next(lock, thread);
      return true;
    }
    if (handed_off_ != kNoSlot) {
      const std::size_t slot = handed_off_;
      handed_off_ = kNoSlot;
      move(slot, SlotState::read, SlotState::claimed);
      prepare(lock, slot);
      return true;
    }
    return false;
  }

  // Claims the next block into a free slot and prepares it, or, where the
  // claim read the block and another thread is free to prepare it, hands it
  // on and reads on.
  void claim_next(std::unique_lock<std::mutex>& lock, unsigned thread) {
    sequence_[slot_of(next_claim_)] = next_claim_;
    const std::size_t slot = slot_of(next_claim_++);
    move(slot, SlotState::free, SlotState::claimed);
    errors_[slot] = nullptr;
    claiming_ = true;
    bool last = true;
    const std::exception_ptr error =
        run_unlocked(lock, [&] { last = stages_.claim(slot, thread, waits_); });
    claiming_ = false;
    errors_[slot] = error;
    input_ended_ = input_ended_ || last;
    if (claim_reads_ && !error && !input_ended_ && handed_off_ == kNoSlot) {
      // One block handed on at a time: while one still waits, no thread is
      // free to take another, and this thread prepares its own.
      move(slot, SlotState::claimed, SlotState::read);
      handed_off_ = slot;
      wake_one();
      return;
    }
    if (!input_ended_) wake_one();  // the next block can be claimed
    prepare(lock, slot);
  }

  // Prepares the claimed block in `slot` (unless its claim failed) and
  // places the prepared blocks that are next in order.
  void prepare(std::unique_lock<std::mutex>& lock, std::size_t slot) {
    if (!errors_[slot]) errors_[slot] = run_unlocked(lock, [&] { stages_.prepare(slot); });
    move(slot, SlotState::claimed, SlotState::prepared);
    place_prepared_blocks(slot);
    // A block placed as soon as it is prepared is finished by the same
    // thread at once, while its lines are still in this core's cache.
    if (states_[slot] == SlotState::placed) finish(lock, slot);
  }

  // Finishes the placed block in `slot`.
  void finish(std::unique_lock<std::mutex>& lock, std::size_t slot) {
    move(slot, SlotState::placed, SlotState::finishing);
    const std::exception_ptr error = run_unlocked(lock, [&] { stages_.finish(slot); });
    errors_[slot] = error;
    if (stores_anywhere_ && !error) {
      move(slot, SlotState::finishing, SlotState::finished);
      settle_finished_blocks();
    } else {
      move(slot, SlotState::finishing, SlotState::done);
    }
  }

  // Passes over the placed blocks that their preparing threads finished
  // out of order: those whose slots no longer hold them placed.
  void skip_finished_blocks() {
    while (next_finish_ < placed_end_ && (sequence_[slot_of(next_finish_)] != next_finish_ ||
                                          states_[slot_of(next_finish_)] != SlotState::placed)) {
      ++next_finish_;
    }
  }

  // Writes the next block in order, which is done, one thread at a time; or
  // ends the run with the exception a stage threw on it. Its slot is free
  // again once written.
  void write_next(std::unique_lock<std::mutex>& lock) {
    const std::size_t slot = slot_of(next_write_);
    if (errors_[slot]) return end_run(errors_[slot]);
    writing_ = true;
    bool more = false;
    const std::exception_ptr error = run_unlocked(lock, [&] { more = stages_.write(slot); });
    writing_ = false;
    if (error || !more) return end_run(error);
    move(slot, SlotState::done, SlotState::free);
    ++next_write_;
    wake_one();  // the freed slot can take a block
  }

  // Runs `step` without the lock; returns what it threw.
  template <typename Step>
  std::exception_ptr run_unlocked(std::unique_lock<std::mutex>& lock, Step&& step) {
    unlock_and_wake(lock);
    std::exception_ptr error;
    try {
      step();
    } catch (...) {
      error = std::current_exception();
    }
    relock(lock);
    return error;
  }

  // Takes the lock, trying it a while before sleeping on it: it is held for
  // a fraction of a microsecond at a time, far less than going to sleep and
  // being woken takes, yet often enough that threads meet at it.
  static void relock(std::unique_lock<std::mutex>& lock) {
    for (unsigned tries = 0; tries < kTriesBeforeSleeping; ++tries) {
      if (lock.try_lock()) return;
    }
    lock.lock();
  }

  void end_run(std::exception_ptr error) {
    error_ = std::move(error);
    stop_ = true;
    changes_.fetch_add(1, std::memory_order_relaxed);
    ready_.notify_all();
    placed_.notify_all();
  }

  // A step became ready that the thread which readied it will not take
  // itself; only a thread that waits needs telling. It is told once the lock
  // is released (unlock_and_wake): woken while the lock is still held, it
  // would only go back to sleep on the lock, and the wake-up, a system call,
  // would hold up every thread that waits for the lock meanwhile.
  void wake_one() {
    if (idle_ > wakes_) ++wakes_;
  }

  // Releases the lock, then wakes the threads that wake_one asked for.
  void unlock_and_wake(std::unique_lock<std::mutex>& lock) {
    unsigned wakes = wakes_;
    wakes_ = 0;
    lock.unlock();
    for (; wakes > 0; --wakes) ready_.notify_one();
  }

  // Places the prepared blocks that are next in order, with the lock held.
  // A failed block is done at once, and no block after it is placed: they
  // are never finished or written. The block in `own` is the calling
  // thread's to finish once placed: no other thread is woken for it.
  void place_prepared_blocks(std::size_t own) {
    while (!placement_stopped_ && next_place_ < next_claim_ &&
           states_[slot_of(next_place_)] == SlotState::prepared) {
      const std::size_t slot = slot_of(next_place_++);
      bool placed = false;
      if (!errors_[slot]) {
        try {
          placed = stages_.place(slot);
        } catch (...) {
          errors_[slot] = std::current_exception();
        }
      }
      if (placed) {
        move(slot, SlotState::prepared, SlotState::placed);
        placed_end_ = next_place_;
        if (slot != own) wake_one();
        if (stages_.ends_input(slot)) {
          placement_stopped_ = true;
          input_ended_ = true;
        }
      } else {
        placement_stopped_ = true;
        input_ended_ = true;  // nothing after a failed block is wanted
        move(slot, SlotState::prepared, SlotState::done);
      }
    }
    if (placement_waits_ > 0) placed_.notify_all();
  }

  // Settles the finished blocks that are next in order, with the lock held.
  // A block that failed to settle is done at once, and none after it is
  // settled: the run ends there.
  void settle_finished_blocks() {
    while (!settling_stopped_ && next_settle_ < placed_end_ &&
           states_[slot_of(next_settle_)] == SlotState::finished) {
      const std::size_t slot = slot_of(next_settle_++);
      try {
        stages_.settle(slot);
      } catch (...) {
        errors_[slot] = std::current_exception();
        move(slot, SlotState::finished, SlotState::done);
        settling_stopped_ = true;  // nothing after it is stored
        return;
      }
      move(slot, SlotState::finished, SlotState::settled);
      settled_end_ = next_settle_;
      wake_one();
    }
  }

  // A slot's one way through its states, with the lock held: every change
  // starts from the state the step before it left.
  void move(std::size_t slot, SlotState from, SlotState to) {
    GRIDSIFT_ASSERT(states_[slot] == from);
    states_[slot] = to;
    changes_.fetch_add(1, std::memory_order_relaxed);
  }

  std::size_t slot_of(std::uint64_t sequence) const {
    return static_cast<std::size_t>(sequence % states_.size());
  }

  // What the claims are given to wait with.
  class Waits final : public ClaimWaits {
   public:
    explicit Waits(Schedule& schedule) : schedule_(schedule) {}
    bool blocks_before_placed() override { return schedule_.blocks_before_placed(); }

   private:
    Schedule& schedule_;
  };

  BlockStages& stages_;
  Waits waits_{*this};
  const bool stores_anywhere_;
  const bool claim_reads_;  // and other threads may prepare what it read

  // mutex_ guards everything below it: the slots' states and errors, the
  // queues' positions, the one-at-a-time steps' flags and the run's end.
  // It is held only to pick a step and to place and settle, never while a
  // block is read, parsed, formatted, stored or written.
  std::mutex mutex_;
  std::condition_variable ready_;   // a step may be ready, or the run is over
  unsigned idle_ = 0;               // threads waiting on ready_
  unsigned wakes_ = 0;              // of them, those to wake once the lock is released
  std::condition_variable placed_;  // blocks were placed, or the run is over
  unsigned placement_waits_ = 0;    // claims waiting on placed_
  // Counts the slots' changes and the run's end, for the threads that wait
  // without the lock (also written under it).
  std::atomic<std::uint64_t> changes_{0};
  std::vector<SlotState> states_;
  std::vector<std::exception_ptr> errors_;  // what a block's stage threw
  std::uint64_t next_claim_ = 0;            // the next block's sequence number
  bool claiming_ = false;                   // a thread is in claim (one at a time)
  std::size_t handed_off_ = kNoSlot;        // a block read and handed on (claim_reads_)
  bool input_ended_ = false;                // no block is claimed any more
  std::uint64_t next_place_ = 0;            // the next block to place
  bool placement_stopped_ = false;          // a block failed: none after it is placed
  std::vector<std::uint64_t> sequence_;     // the block each slot holds, by sequence number
  // Blocks [next_finish_, placed_end_) are placed and wait to be finished,
  // unless their preparing threads finished them already.
  std::uint64_t next_finish_ = 0;
  std::uint64_t placed_end_ = 0;
  // Blocks [next_settle_, placed_end_) wait to be finished and settled;
  // [next_store_, settled_end_) are settled and wait to be stored.
  std::uint64_t next_settle_ = 0;
  std::uint64_t next_store_ = 0;
  std::uint64_t settled_end_ = 0;
  // One block is stored at a time: the system writes a file's bytes one
  // writer at a time, and a second thread would only spin in the kernel
  // waiting for the first instead of finishing another block.
  bool storing_ = false;
  bool settling_stopped_ = false;  // a block failed to settle: none after it is
  std::uint64_t next_write_ = 0;   // the next block to write
  bool writing_ = false;           // a thread is in write (one at a time, in order)
  bool stop_ = false;              // the run is over: every thread returns
  std::exception_ptr error_;       // what ended it, when a stage threw
};

// The workers of a run. They are started as a tree: thread `index` (0, the
// calling one, or a worker) starts workers 2 × index + 1 and 2 × index + 2,
// then works. Starting a thread takes a few hundred microseconds where the
// system's page tables are kept by a hypervisor; started by one thread, the
// last of 7 workers began 2 ms after the first and the calling thread worked
// only after them all, where a tree has them all working after 3 starts. A
// worker that cannot be started leaves its part of the tree unstarted; the
// threads started so far do the work, and without any the calling thread
// does. The calling thread joins them all, however the run ends: threads
// that joined the ones they started would end one after the other.
class Workers {
 public:
  Workers(Schedule& schedule, const ScheduleSettings& settings)
      : schedule_(schedule), settings_(settings), threads_(settings.workers + std::size_t{1}) {}
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() {
    schedule_.stop();
    {
      // Every thread has stored the ones it started once none is starting.
      std::unique_lock<std::mutex> lock(mutex_);
      none_starting_.wait(lock, [this] { return starting_ == 0; });
    }
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  // Starts thread `index`'s workers, then works until the run is over.
  void work(unsigned index) {
    bool started = false;
    for (unsigned child = 2 * index + 1; child <= 2 * index + 2 && child <= settings_.workers;
         ++child) {
      add_starting();  // the child's own starts, counted before it runs
      try {
        threads_[child] = settings_.start_thread([this, child] { work(child); });
        started = true;
      } catch (const std::system_error&) {
        done_starting();
        break;
      } catch (const std::bad_alloc&) {
        done_starting();
        break;
      }
    }
    done_starting();
    schedule_.work(index, index == 0 && !started);
  }

 private:
  void add_starting() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++starting_;
  }
  void done_starting() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (--starting_ == 0) none_starting_.notify_all();
  }

  Schedule& schedule_;
  const ScheduleSettings& settings_;
  std::vector<std::thread> threads_;  // by index; each written once, by the thread starting it
  std::mutex mutex_;
  std::condition_variable none_starting_;
  unsigned starting_ = 1;  // threads still starting theirs: the calling one first
};

}  // namespace

std::exception_ptr run_blocks(BlockStages& stages, const ScheduleSettings& settings) {
  try {
    Schedule schedule(stages, settings);
    Workers workers(schedule, settings);
    workers.work(0);
    return schedule.error();
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace gridsift
