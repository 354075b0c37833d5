#include "pipeline/scheduler.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "pointfile/assertions.h"

namespace gridsift {
namespace {

enum class SlotState : std::uint8_t {
  free,       // no block, or its block was written
  claimed,    // taken; being prepared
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
  Schedule(BlockStages& stages, const ScheduleSettings& settings)
      : stages_(stages),
        stores_anywhere_(stages.stores_anywhere()),
        states_(settings.slots == 0 ? 1 : settings.slots, SlotState::free),
        errors_(states_.size()) {}

  // The calling thread: writes the blocks in order; with no workers it also
  // does all their work, through the same steps as a worker.
  std::exception_ptr drive(bool alone) {
    for (std::uint64_t sequence = 0;; ++sequence) {
      const std::size_t slot = slot_of(sequence);
      {
        std::unique_lock<std::mutex> lock(mutex_);
        while (states_[slot] != SlotState::done) {
          if (alone) {
            if (!work_once(lock)) return std::make_exception_ptr(std::logic_error("stalled"));
          } else {
            written_.wait(lock);
          }
        }
        if (errors_[slot]) return errors_[slot];
      }
      bool more = false;
      try {
        more = stages_.write(slot);
      } catch (...) {
        return std::current_exception();
      }
      if (!more) return nullptr;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        move(slot, SlotState::done, SlotState::free);
      }
      work_.notify_one();
    }
  }

  // A worker: does whatever step is ready until stopped or nothing is left.
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (!work_once(lock)) work_.wait(lock);
    }
  }

  // Ends the workers' loops; they finish the step they are in.
  void stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
  }

 private:
  // Does one step, if one is ready: storing a settled block first, then
  // finishing a placed one (their slots are written sooner), else claiming,
  // preparing and placing the next one.
  // Called and returns with the lock held; the stages run without it,
  // except place, which runs under it in order. Returns false when no step
  // was ready.
  bool work_once(std::unique_lock<std::mutex>& lock) {
    if (next_store_ < settled_end_) {
      const std::size_t slot = slot_of(next_store_++);
      move(slot, SlotState::settled, SlotState::storing);
      lock.unlock();
      std::exception_ptr error;
      try {
        stages_.store(slot);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      errors_[slot] = error;
      move(slot, SlotState::storing, SlotState::done);
      written_.notify_one();
      return true;
    }
    if (next_finish_ < placed_end_) {
      const std::size_t slot = slot_of(next_finish_++);
      move(slot, SlotState::placed, SlotState::finishing);
      lock.unlock();
      std::exception_ptr error;
      try {
        stages_.finish(slot);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      errors_[slot] = error;
      if (stores_anywhere_ && !error) {
        move(slot, SlotState::finishing, SlotState::finished);
        settle_finished_blocks();
      } else {
        move(slot, SlotState::finishing, SlotState::done);
        written_.notify_one();
      }
      return true;
    }
    if (claiming_ || input_ended_ || states_[slot_of(next_claim_)] != SlotState::free) return false;
    const std::size_t slot = slot_of(next_claim_++);
    move(slot, SlotState::free, SlotState::claimed);
    errors_[slot] = nullptr;
    claiming_ = true;
    lock.unlock();
    std::exception_ptr error;
    bool last = true;
    try {
      last = stages_.claim(slot);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    claiming_ = false;
    input_ended_ = input_ended_ || last;
    work_.notify_one();  // the next block can be claimed
    if (!error) {
      lock.unlock();
      try {
        stages_.prepare(slot);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
    }
    errors_[slot] = error;
    move(slot, SlotState::claimed, SlotState::prepared);
    place_prepared_blocks();
    return true;
  }

  // Places the prepared blocks that are next in order, with the lock held.
  // A failed block is done at once, and no block after it is placed: they
  // are never finished or written.
  void place_prepared_blocks() {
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
        work_.notify_one();
      } else {
        placement_stopped_ = true;

        input_ended_ = true;  // nothing after a failed block is wanted
        move(slot, SlotState::prepared, SlotState::done);
        written_.notify_one();
      }
    }
  }

  // Settles the finished blocks that are next in order, with the lock held.
  // A block that failed to finish is done at once, and none after it is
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
        written_.notify_one();
        return;
      }
      move(slot, SlotState::finished, SlotState::settled);
      settled_end_ = next_settle_;
      work_.notify_one();
    }
  }

  // A slot's one way through its states, with the lock held: every change
  // starts from the state the step before it left.
  void move(std::size_t slot, SlotState from, SlotState to) {
    GRIDSIFT_ASSERT(states_[slot] == from);
    states_[slot] = to;
  }

  std::size_t slot_of(std::uint64_t sequence) const {
    return static_cast<std::size_t>(sequence % states_.size());
  }

  BlockStages& stages_;
  const bool stores_anywhere_;

  // mutex_ guards everything below it: the slots' states and errors, the
  // claim, place and finish queues' positions, and the stop flag.
  std::mutex mutex_;
  std::condition_variable work_;     // a step may be ready, or stop_ was set
  std::condition_variable written_;  // a block is done
  std::vector<SlotState> states_;
  std::vector<std::exception_ptr> errors_;  // what a block's stage threw
  std::uint64_t next_claim_ = 0;            // the next block's sequence number
  bool claiming_ = false;                   // a thread is in claim (one at a time)
  bool input_ended_ = false;                // no block is claimed any more
  std::uint64_t next_place_ = 0;            // the next block to place
  bool placement_stopped_ = false;          // a block failed: none after it is placed
  // Blocks [next_finish_, placed_end_) are placed and wait to be finished.
  std::uint64_t next_finish_ = 0;
  std::uint64_t placed_end_ = 0;
  // Blocks [next_settle_, placed_end_) wait to be finished and settled;
  // [next_store_, settled_end_) are settled and wait to be stored.
  std::uint64_t next_settle_ = 0;
  std::uint64_t next_store_ = 0;
  std::uint64_t settled_end_ = 0;
  bool settling_stopped_ = false;  // a block failed to settle: none after it is
  bool stop_ = false;              // the run is over: workers return
};

// Stops and joins the workers however the run ends, exceptions included.
class JoinedWorkers {
 public:
  explicit JoinedWorkers(Schedule& schedule) : schedule_(schedule) {}
  JoinedWorkers(const JoinedWorkers&) = delete;
  JoinedWorkers& operator=(const JoinedWorkers&) = delete;
  ~JoinedWorkers() {
    schedule_.stop();
    for (std::thread& thread : threads) {
      if (thread.joinable()) thread.join();
    }
  }
  std::vector<std::thread> threads;

 private:
  Schedule& schedule_;
};

}  // namespace

std::exception_ptr run_blocks(BlockStages& stages, const ScheduleSettings& settings) {
  try {
    Schedule schedule(stages, settings);
    JoinedWorkers workers(schedule);
    workers.threads.reserve(settings.workers);
    for (unsigned i = 0; i < settings.workers; ++i) {
      try {
        workers.threads.push_back(settings.start_thread([&schedule] { schedule.work(); }));
      } catch (const std::system_error&) {
        break;  // the workers started so far do the work; none: this thread does
      }
    }
    return schedule.drive(workers.threads.empty());
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace gridsift
