#include "cli/interruption.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>

namespace gridsift::interruption {
namespace {

enum : int {
  kIdle = 0,   // free: nothing to clean up
  kArmed = 1,  // the file named in the slot's path exists and is ours
  kBusy = 2,   // being created, renamed, copied or removed: its thread decides
  kDone = 3,   // cleaned up by an interruption; never taken again
};
static_assert(std::atomic<int>::is_always_lock_free, "used from signal handlers");
static_assert(std::atomic<NativeHandle>::is_always_lock_free, "used from signal handlers");

struct CleanupSlot {
  std::atomic<int> state{kIdle};
  std::atomic<NativeHandle> emptied_output{kNoHandle};
};
CleanupSlot slots[kSlots];
// The slots' paths lie apart from their states: all zero at the start, they
// take no memory until a slot is used, where a path in each slot would have
// the start-up write a quarter of a megabyte (a page fault per slot) to set
// the states around them.
system::PathChar slot_paths[kSlots][system::kLongestPath];

// Nonzero once an interruption has arrived: its number, which the last
// thread to leave its busy time ends the process with (where the handler has
// no thread of its own).
std::atomic<int> pending_signal{0};

// The run's last output is in place: an interruption changes nothing.
std::atomic<bool> run_completed{false};

// The interruption that has removed a file (taken its slot over), which the
// process must end by: the file's run can no longer complete.
std::atomic<int> taken_over_by{0};

bool valid(Slot slot) {
  return slot >= 0 && slot < kSlots;
}

bool copy_path(Slot slot, const std::filesystem::path& file) {
  const auto& text = file.native();
  if (text.size() >= system::kLongestPath) return false;
  std::copy(text.begin(), text.end(), slot_paths[slot]);
  slot_paths[slot][text.size()] = system::PathChar{};
  return true;
}

// Removes the file and empties the output: safe in a signal handler, and on
// a handler's own thread while the other threads wait or work.
void clean_up(Slot slot) {
  system::remove_at_once(slot_paths[slot]);
  const NativeHandle output = slots[slot].emptied_output.load();
  if (output != kNoHandle) system::empty_at_once(output);
}

// The length of the progress line on standard error; 0: none.
std::atomic<std::size_t> progress_line{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free, "used from signal handlers");

// Covers the progress line with spaces and puts the cursor back at its
// start, once.
void erase_progress_line() {
  std::size_t length = progress_line.exchange(0);
  if (length == 0) return;
  static const char kSpaces[] = "                                                                ";
  system::write_to_standard_error("\r", 1);
  while (length > 0) {
    const std::size_t chunk = std::min(length, sizeof kSpaces - 1);
    system::write_to_standard_error(kSpaces, chunk);
    length -= chunk;
  }
  system::write_to_standard_error("\r", 1);
}

// Cleans up every armed slot, each exactly once; true when no slot is busy,
// so that nothing is left for another thread to finish.
bool clean_up_armed() {
  bool busy = false;
  for (Slot slot = 0; slot < kSlots; ++slot) {
    int expected = kArmed;
    if (slots[slot].state.compare_exchange_strong(expected, kDone)) {
      int none = 0;
      taken_over_by.compare_exchange_strong(none, pending_signal.load());
      clean_up(slot);
    } else if (expected == kBusy) {
      busy = true;
    }
  }
  return !busy;
}

// True while an output is being copied in place: the copy holds its slot
// busy until it ends.
bool copying_in_place() {
  return std::any_of(std::begin(slots), std::end(slots), [](const CleanupSlot& slot) {
    return slot.emptied_output.load() != kNoHandle;
  });
}

// An interruption has arrived: clean up what is armed and, unless a slot is
// still busy (its thread comes here again when it leaves), end the process.
// Where the handler has a thread of its own, that thread does it.
void act_on_pending() {
  if (system::interruption_has_its_own_thread()) return;
  const int interruption = pending_signal.load();
  if (interruption == 0 || run_completed.load()) return;
  if (clean_up_armed()) {
    erase_progress_line();
    system::end_by(interruption);
  }
}

bool on_interruption(int interruption) {
  if (!system::interruption_has_its_own_thread()) {
    int none = 0;
    pending_signal.compare_exchange_strong(none, interruption);
    act_on_pending();
    return true;
  }
  if (run_completed.load()) return true;  // handled: the run ends as completed
  pending_signal.store(interruption);
  erase_progress_line();
  // On a thread of its own, the handler waits out the work of the threads
  // that hold a slot busy (a rename among them), an in-place copy to its end.
  for (int waited = 0; !clean_up_armed(); ++waited) {
    if (run_completed.load()) return true;
    if (waited >= 2000 && !copying_in_place()) break;
    system::sleep_a_millisecond();
  }
  return run_completed.load();
}

}  // namespace

void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] { system::on_interruptions(on_interruption); });
}

Slot publish(const std::filesystem::path& file) {
  // A new output: an interruption that came after the last run completed
  // belonged to that run.
  if (run_completed.exchange(false)) pending_signal.store(0);
  for (Slot slot = 0; slot < kSlots; ++slot) {
    int expected = kIdle;
    if (!slots[slot].state.compare_exchange_strong(expected, kBusy)) continue;
    // Taken before the check, so that an interruption either sees this slot
    // busy or is seen here.
    if (pending_signal.load() != 0) {
      leave_busy(slot, false);
      system::wait_for_the_end();
    }
    if (copy_path(slot, file)) return slot;
    leave_busy(slot, false);
    return kNoSlot;
  }
  return kNoSlot;
}

void leave_busy(Slot slot, bool armed) {
  if (!valid(slot)) return;
  slots[slot].state.store(armed ? kArmed : kIdle);
  act_on_pending();
}

void completed(Slot slot) {
  run_completed.store(true);
  pending_signal.store(0);
  leave_busy(slot, false);
}

void reclaim(Slot slot) {
  if (!valid(slot)) return;
  int expected = kArmed;
  if (slots[slot].state.compare_exchange_strong(expected, kBusy)) return;
  // Another slot busy when the interruption came may since have completed
  // the run, which then no longer ends by it: this run's file is gone, so it
  // ends the process itself.
  erase_progress_line();
  if (const int interruption = taken_over_by.load(); interruption != 0) {
    system::end_by(interruption);
  }
  system::wait_for_the_end();
}

void empty_on_interruption(Slot slot, NativeHandle output) {
  if (valid(slot)) slots[slot].emptied_output.store(output);
}

void set_progress_line(std::size_t length) {
  progress_line.store(length);
}

void clean_up_now() {
  clean_up_armed();
  // An output being copied in place is emptied too, its copy held busy.
  for (CleanupSlot& slot : slots) {
    const NativeHandle output = slot.emptied_output.load();
    if (output != kNoHandle) system::empty_at_once(output);
  }
  erase_progress_line();
}

}  // namespace gridsift::interruption
