#include "cli/interruption.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "system/windows_api.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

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

#ifdef _WIN32
using PathChar = wchar_t;
constexpr std::size_t kPathCapacity = 32768;
#else
using PathChar = char;
constexpr std::size_t kPathCapacity = 4096;
#endif

struct CleanupSlot {
  std::atomic<int> state{kIdle};
  std::atomic<NativeHandle> emptied_output{kNoHandle};
  PathChar path[kPathCapacity];
};
CleanupSlot slots[kSlots];

// Nonzero once an interruption has arrived: on POSIX the signal, which the
// last thread to leave its busy time ends the process with.
std::atomic<int> pending_signal{0};

// The run's last output is in place: an interruption changes nothing.
std::atomic<bool> run_completed{false};

bool valid(Slot slot) {
  return slot >= 0 && slot < kSlots;
}

bool copy_path(CleanupSlot& slot, const std::filesystem::path& file) {
  const auto& text = file.native();
  if (text.size() >= kPathCapacity) return false;
  std::copy(text.begin(), text.end(), slot.path);
  slot.path[text.size()] = PathChar{};
  return true;
}

#ifdef _WIN32
// Removes the file and empties the output; safe on the console handler's
// thread while the other threads wait or work.
void clean_up(CleanupSlot& slot) {
  ::DeleteFileW(slot.path);  // opened with FILE_SHARE_DELETE: gone when closed
  const NativeHandle output = slot.emptied_output.load();
  if (output != kNoHandle) {
    const auto handle = reinterpret_cast<HANDLE>(output);
    LARGE_INTEGER start{};
    if (::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) ::SetEndOfFile(handle);
  }
}
#else
// Async-signal-safe: unlink and ftruncate only.
void clean_up(CleanupSlot& slot) {
  ::unlink(slot.path);
  const NativeHandle output = slot.emptied_output.load();
  if (output != kNoHandle) (void)::ftruncate(static_cast<int>(output), 0);
}
#endif

// The length of the progress line on standard error; 0: none.
std::atomic<std::size_t> progress_line{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free, "used from signal handlers");

// Writes `size` bytes to standard error with the one call a signal handler
// may make.
void write_to_standard_error(const char* data, std::size_t size) {
#ifdef _WIN32
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), data, static_cast<DWORD>(size), &written, nullptr);
#else
  while (size > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, size);
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
#endif
}

// Covers the progress line with spaces and puts the cursor back at its
// start, once.
void erase_progress_line() {
  std::size_t length = progress_line.exchange(0);
  if (length == 0) return;
  static const char kSpaces[] = "                                                                ";
  write_to_standard_error("\r", 1);
  while (length > 0) {
    const std::size_t chunk = std::min(length, sizeof kSpaces - 1);
    write_to_standard_error(kSpaces, chunk);
    length -= chunk;
  }
  write_to_standard_error("\r", 1);
}

// Cleans up every armed slot, each exactly once; true when no slot is busy,
// so that nothing is left for another thread to finish.
bool clean_up_armed() {
  bool busy = false;
  for (CleanupSlot& slot : slots) {
    int expected = kArmed;
    if (slot.state.compare_exchange_strong(expected, kDone)) {
      clean_up(slot);
    } else if (expected == kBusy) {
      busy = true;
    }
  }
  return !busy;
}

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    if (run_completed.load()) return TRUE;  // handled: the run ends as completed
    pending_signal.store(1);
    erase_progress_line();
    // This handler runs on a thread of its own: it waits out the work of the
    // threads that hold a slot busy (a rename among them).
    for (int waited = 0; waited < 2000 && !clean_up_armed(); ++waited) {
      if (run_completed.load()) return TRUE;
      ::Sleep(1);
    }
    if (run_completed.load()) return TRUE;
  }
  return FALSE;  // on to the default handler, which ends the process
}

[[noreturn]] void wait_for_the_end() {
  for (;;) ::Sleep(1000);
}

// The console handler ends the process once it has cleaned up.
void act_on_pending() {}

#else
const int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

// Ends the process as `signal` ends it, so a shell sees status 128 + signal.
void end_by(int signal) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal, &default_action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  // Blocked while its handler runs: delivered, and fatal, once unblocked.
  raise(signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// An interruption has arrived: clean up what is armed and, unless a slot is
// still busy (its thread comes here again when it leaves), end the process.
void act_on_pending() {
  const int signal = pending_signal.load();
  if (signal == 0 || run_completed.load()) return;
  if (clean_up_armed()) {
    erase_progress_line();
    end_by(signal);
  }
}

extern "C" void on_interruption(int signal) {
  const int saved_errno = errno;
  int none = 0;
  pending_signal.compare_exchange_strong(none, signal);
  act_on_pending();
  errno = saved_errno;
}

[[noreturn]] void wait_for_the_end() {
  for (;;) pause();
}
#endif

}  // namespace

void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
#ifdef _WIN32
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    for (const int interruption : kInterruptions) {
      struct sigaction current {};
      if (sigaction(interruption, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
        continue;
      }
      struct sigaction action {};
      action.sa_handler = on_interruption;
      sigemptyset(&action.sa_mask);
      for (const int other : kInterruptions) sigaddset(&action.sa_mask, other);
      action.sa_flags = SA_RESTART;
      sigaction(interruption, &action, nullptr);
    }
#endif
  });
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
      wait_for_the_end();
    }
    if (copy_path(slots[slot], file)) return slot;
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
#ifndef _WIN32
  pending_signal.store(0);
#endif
  leave_busy(slot, false);
}

void reclaim(Slot slot) {
  if (!valid(slot)) return;
  int expected = kArmed;
  if (!slots[slot].state.compare_exchange_strong(expected, kBusy)) wait_for_the_end();
}

void empty_on_interruption(Slot slot, NativeHandle output) {
  if (valid(slot)) slots[slot].emptied_output.store(output);
}

void set_progress_line(std::size_t length) {
  progress_line.store(length);
}

void clean_up_now() {
  clean_up_armed();
  erase_progress_line();
}

}  // namespace gridsift::interruption
