// The scheduler with fake stages: every stage's order and exclusion rules
// hold for every number of workers and slots, with blocks finishing out of
// order, written in order or stored anywhere, prepared by the claiming
// thread or handed on by a claim that reads, and every injected failure (a stage that throws, as
// an allocation failure does on a worker; a failed block; a refused write; threads that cannot
// start) ends the run at the right block with every thread joined.
#include "pipeline/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace gridsift {
namespace {

constexpr std::uint64_t kNever = UINT64_MAX;

enum class Failure {
  none,
  claim_throws,
  prepare_throws,
  place_fails,
  finish_throws,
  settle_throws,
  store_throws,
  write_fails,
  ends_input  // the block turns out to end the input once placed
};

const char* name_of(Failure failure) {
  switch (failure) {
    case Failure::none:
      return "no failure";
    case Failure::claim_throws:
      return "claim throws";
    case Failure::prepare_throws:
      return "prepare throws";
    case Failure::place_fails:
      return "place fails";
    case Failure::finish_throws:
      return "finish throws";
    case Failure::settle_throws:
      return "settle throws";
    case Failure::store_throws:
      return "store throws";
    case Failure::write_fails:
      return "write fails";
    case Failure::ends_input:
      return "ends the input";
  }
  return "?";
}

// Stages that record what the scheduler does: which block each slot holds,
// and every rule a stage relies on, checked where it must hold.
class FakeStages : public BlockStages {
 public:
  FakeStages(std::uint64_t blocks, std::size_t slots, unsigned workers, Failure failure,
             std::uint64_t failing, bool anywhere, bool claim_reads)
      : anywhere_(anywhere),
        claim_reads_(claim_reads),
        blocks_(blocks),
        slots_(slots),
        failure_(failure),
        failing_(failing),
        in_slot_(slots, kNever),
        claimed_by_(slots),
        waited_in_vain_(slots, 0),
        numbered_(workers + 1),
        prepared_(slots, 0),
        placed_(slots, 0),
        finished_(slots, 0),
        stored_(slots, 0) {}

  bool claim(std::size_t slot, unsigned thread, ClaimWaits& waits) override {
    Inside one(*this, claiming_, "two claims at once");
    const std::uint64_t sequence = claimed_++;
    check(in_slot_[slot] == kNever, "a slot claimed while it holds an unwritten block");
    check(claimed_ - written_.load() <= slots_, "more blocks in flight than slots");
    // A thread's number names it alone, for the whole run: what the stages
    // keep per thread is only ever used by that thread.
    check(thread < numbered_.size(), "a thread numbered beyond the workers");
    if (thread < numbered_.size()) {
      if (numbered_[thread] == std::thread::id()) numbered_[thread] = std::this_thread::get_id();
      check(numbered_[thread] == std::this_thread::get_id(), "two threads with one number");
    }
    claimed_by_[slot] = std::this_thread::get_id();
    if (failure_ == Failure::claim_throws && sequence == failing_) throw std::bad_alloc();
    // Some claims learn what the blocks before them are, as a claim reading
    // a long line does: the blocks before are all placed then, or one never
    // is and this block is never written.
    waited_in_vain_[slot] = 0;
    if (sequence % 5 == 2) {
      if (waits.blocks_before_placed()) {
        check(placed_count_ == sequence,
              "a claim's wait ended before the blocks before were placed");
      } else {
        waited_in_vain_[slot] = 1;
      }
    }
    in_slot_[slot] = sequence;
    return sequence + 1 == blocks_;
  }

  void prepare(std::size_t slot) override {
    const std::uint64_t sequence = in_slot_[slot];
    check(sequence != kNever, "prepare on a slot that was not claimed");
    check(claim_reads_ || claimed_by_[slot] == std::this_thread::get_id(),
          "prepared by another thread than the one that claimed it");
    pause(sequence);
    if (failure_ == Failure::prepare_throws && sequence == failing_) throw std::bad_alloc();
    prepared_[slot] = 1;
  }

  bool place(std::size_t slot) override {
    Inside one(*this, placing_, "two places at once");
    const std::uint64_t sequence = in_slot_[slot];
    check(prepared_[slot], "place before prepare");
    check(sequence == placed_count_, "blocks placed out of order");
    check(!failed_place_, "a block placed after a failed one");
    check(!ended_input_, "a block placed after the one that ends the input");
    ++placed_count_;
    if (failure_ == Failure::place_fails && sequence == failing_) {
      failed_place_ = true;
      return false;
    }
    placed_[slot] = 1;
    ended_input_ = failure_ == Failure::ends_input && sequence == failing_;
    return true;
  }

  bool ends_input(std::size_t slot) const override {
    return failure_ == Failure::ends_input && in_slot_[slot] == failing_;
  }

  void finish(std::size_t slot) override {
    const std::uint64_t sequence = in_slot_[slot];
    check(placed_[slot], "finish on a block not placed");
    check(!finished_[slot], "a block finished twice");
    pause(sequence + 1);
    if (failure_ == Failure::finish_throws && sequence == failing_) throw std::bad_alloc();
    finished_[slot] = 1;
  }

  bool stores_anywhere() const override { return anywhere_; }
  bool claim_reads() const override { return claim_reads_; }

  void settle(std::size_t slot) override {
    Inside one(*this, settling_, "two settles at once");
    const std::uint64_t sequence = in_slot_[slot];
    check(anywhere_, "settle when not stored anywhere");
    check(finished_[slot], "settle before finish");
    check(sequence == settled_.load(), "blocks settled out of order");
    ++settled_;
    if (failure_ == Failure::settle_throws && sequence == failing_) throw std::bad_alloc();
  }

  void store(std::size_t slot) override {
    Inside one(*this, storing_, "two stores at once");
    const std::uint64_t sequence = in_slot_[slot];
    check(settled_.load() > sequence, "store before settle");
    pause(sequence + 2);
    if (failure_ == Failure::store_throws && sequence == failing_) throw std::bad_alloc();
    stored_[slot] = 1;
  }

  bool write(std::size_t slot) override {
    const std::uint64_t sequence = in_slot_[slot];
    Inside one(*this, writing_, "two writes at once");
    check(sequence == written_.load(), "blocks written out of order");
    check(!waited_in_vain_[slot], "a block written after its claim found one before never placed");
    const bool failed = failure_ == Failure::place_fails && sequence == failing_;
    check(failed || finished_[slot], "write before finish");
    check(failed || !anywhere_ || stored_[slot], "write before store");
    in_slot_[slot] = kNever;
    prepared_[slot] = placed_[slot] = finished_[slot] = stored_[slot] = 0;
    if (failed || (failure_ == Failure::write_fails && sequence == failing_)) return false;
    ++written_;
    return sequence + 1 != blocks_ && !(failure_ == Failure::ends_input && sequence == failing_);
  }

  std::uint64_t written() const { return written_.load(); }
  std::vector<std::string> broken_rules() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return broken_;
  }

 private:
  // Marks a stage that at most one thread may be in.
  class Inside {
   public:
    Inside(FakeStages& fakes, std::atomic<int>& count, const char* rule) : count_(count) {
      if (++count_ != 1) fakes.check(false, rule);
    }
    ~Inside() { --count_; }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

   private:
    std::atomic<int>& count_;
  };

  void check(bool holds, const char* rule) {
    if (holds) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    broken_.emplace_back(rule);
  }

  // Blocks take different times, so that they finish out of order.
  static void pause(std::uint64_t sequence) {
    if (sequence % 3 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  const bool anywhere_;
  const bool claim_reads_;
  const std::uint64_t blocks_;
  const std::size_t slots_;
  const Failure failure_;
  const std::uint64_t failing_;
  // Per slot, each written by the one thread the scheduler lets at the slot.
  std::vector<std::uint64_t> in_slot_;
  std::vector<std::thread::id> claimed_by_;
  std::vector<char> waited_in_vain_;       // by the claiming thread; read by the writing one
  std::vector<std::thread::id> numbered_;  // by the claiming thread
  std::vector<char> prepared_, placed_, finished_, stored_;  // not vector<bool>: a slot per byte
  std::atomic<int> claiming_{0};
  std::atomic<int> placing_{0};
  std::atomic<int> settling_{0};
  std::atomic<int> writing_{0};
  std::atomic<int> storing_{0};
  std::atomic<std::uint64_t> settled_{0};  // by the settling thread; read by the storing ones
  std::uint64_t claimed_ = 0;              // by the claiming thread
  std::uint64_t placed_count_ = 0;         // by the placing thread
  bool failed_place_ = false;
  bool ended_input_ = false;  // by the placing thread
  std::atomic<std::uint64_t> written_{0};
  std::mutex mutex_;
  std::vector<std::string> broken_;
};

// Workers as the scheduler starts them, counted; from `refuse_from` on
// they cannot be started.
struct Starter {
  unsigned refuse_from = UINT32_MAX;
  std::atomic<unsigned> started{0};
  std::atomic<unsigned> ended{0};

  std::function<std::thread(std::function<void()>)> function() {
    return [this](std::function<void()> body) {
      if (started.load() >= refuse_from) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      ++started;
      return std::thread([this, body = std::move(body)] {
        body();
        ++ended;
      });
    };
  }
};

struct Case {
  Failure failure;
  std::uint64_t failing;  // the block that fails
};

TEST(Scheduler, KeepsEveryStagesRulesAndEndsAtTheFirstFailureWithEveryThreadJoined) {
  constexpr std::uint64_t kBlocks = 40;
  const std::vector<Case> cases = {
      {Failure::none, kNever},      {Failure::claim_throws, 0},    {Failure::claim_throws, 17},
      {Failure::prepare_throws, 0}, {Failure::prepare_throws, 23}, {Failure::place_fails, 0},
      {Failure::place_fails, 11},   {Failure::finish_throws, 5},   {Failure::finish_throws, 39},
      {Failure::settle_throws, 0},  {Failure::settle_throws, 21},  {Failure::store_throws, 3},
      {Failure::store_throws, 39},  {Failure::write_fails, 0},     {Failure::write_fails, 30},
      {Failure::ends_input, 0},     {Failure::ends_input, 12},
  };
  struct Threads {
    unsigned workers;
    std::size_t slots;
    unsigned refuse_from;  // workers that start
  };
  const std::vector<Threads> threads = {
      {0, 1, UINT32_MAX}, {1, 1, UINT32_MAX},  {1, 4, UINT32_MAX}, {3, 8, UINT32_MAX},
      {8, 3, UINT32_MAX}, {8, 18, UINT32_MAX}, {4, 10, 2},         {4, 10, 0},
  };
  for (const Case& c : cases) {
    for (const Threads& t : threads) {
      for (const int mode : {0, 1, 2, 3}) {
        const bool anywhere = (mode & 1) != 0;
        const bool claim_reads = (mode & 2) != 0;
        // Without an output written anywhere, settle and store never run.
        if (!anywhere &&
            (c.failure == Failure::settle_throws || c.failure == Failure::store_throws))
          continue;
        const std::string what = std::string(name_of(c.failure)) + " at block " +
                                 std::to_string(c.failing) + ", " + std::to_string(t.workers) +
                                 " workers (" + std::to_string(t.refuse_from) + " start), " +
                                 std::to_string(t.slots) + " slots" +
                                 (anywhere ? ", stored anywhere" : ", written in order") +
                                 (claim_reads ? ", read by the claim" : "");
        FakeStages fakes(kBlocks, t.slots, t.workers, c.failure, c.failing, anywhere, claim_reads);
        Starter starter;
        starter.refuse_from = t.refuse_from;
        ScheduleSettings settings;
        settings.workers = t.workers;
        settings.slots = t.slots;
        settings.start_thread = starter.function();

        const std::exception_ptr error = run_blocks(fakes, settings);

        EXPECT_EQ(starter.ended.load(), starter.started.load()) << what << ": a worker still runs";
        EXPECT_EQ(fakes.broken_rules(), std::vector<std::string>{}) << what;
        const bool throws =
            c.failure == Failure::claim_throws || c.failure == Failure::prepare_throws ||
            c.failure == Failure::finish_throws || c.failure == Failure::settle_throws ||
            c.failure == Failure::store_throws;
        const std::uint64_t written = c.failure == Failure::none         ? kBlocks
                                      : c.failure == Failure::ends_input ? c.failing + 1
                                                                         : c.failing;
        EXPECT_EQ(fakes.written(), written) << what;
        if (throws) {
          ASSERT_TRUE(error) << what;
          EXPECT_THROW(std::rethrow_exception(error), std::bad_alloc) << what;
        } else {
          EXPECT_FALSE(error) << what;
        }
      }
    }
  }
}

}  // namespace
}  // namespace gridsift
