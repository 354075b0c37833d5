#include "cli/interruption.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "cli/windows_api.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace gridsift::interruption {
namespace {

enum : int {
  kIdle = 0,   // nothing to clean up
  kArmed = 1,  // the file named in the path buffer exists and is ours
  kBusy = 2,   // being created, renamed, copied or removed: its thread decides
};
std::atomic<int> state{kIdle};
static_assert(std::atomic<int>::is_always_lock_free, "used from signal handlers");
std::atomic<NativeHandle> emptied_output{kNoHandle};
static_assert(std::atomic<NativeHandle>::is_always_lock_free, "used from signal handlers");
std::atomic<std::size_t> progress_line{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free, "used from signal handlers");

// Writes `size` bytes to standard error with the one call a signal handler
// may make.
void write_to_standard_error(const char* data, std::size_t size);

// Covers the progress line with spaces and puts the cursor back at its start.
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

#ifdef _WIN32
wchar_t cleanup_path[32768];

// Removes the file and empties the output; safe on the console handler's
// thread while the main thread waits.
void clean_up() {
  ::DeleteFileW(cleanup_path);  // opened with FILE_SHARE_DELETE: gone when closed
  const NativeHandle output = emptied_output.load();
  if (output != kNoHandle) {
    const auto handle = reinterpret_cast<HANDLE>(output);
    LARGE_INTEGER start{};
    if (::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) ::SetEndOfFile(handle);
  }
}

void write_to_standard_error(const char* data, std::size_t size) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), data, static_cast<DWORD>(size), &written, nullptr);
}

BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    erase_progress_line();
    // This handler runs on a thread of its own: it waits out the work of the
    // thread that holds the state busy.
    for (int waited = 0; waited < 2000; ++waited) {
      int expected = kArmed;
      if (state.compare_exchange_strong(expected, kIdle)) {
        clean_up();
        break;
      }
      if (expected != kBusy) break;
      ::Sleep(1);
    }
  }
  return FALSE;  // on to the default handler, which ends the process
}

[[noreturn]] void wait_for_the_end() {
  for (;;) ::Sleep(1000);
}

bool copy_path(const std::filesystem::path& file) {
  const std::wstring& text = file.native();
  if (text.size() >= sizeof cleanup_path / sizeof cleanup_path[0]) return false;
  std::copy(text.begin(), text.end(), cleanup_path);
  cleanup_path[text.size()] = L'\0';
  return true;
}

void act_on_pending() {}

#else
char cleanup_path[4096];

const int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> pending_signal{0};  // arrived while busy

void write_to_standard_error(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, size);
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Async-signal-safe: unlink and ftruncate only.
void clean_up() {
  ::unlink(cleanup_path);
  const NativeHandle output = emptied_output.load();
  if (output != kNoHandle) (void)::ftruncate(static_cast<int>(output), 0);
}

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

extern "C" void on_interruption(int signal) {
  const int saved_errno = errno;
  int expected = kArmed;
  if (state.compare_exchange_strong(expected, kIdle)) {
    clean_up();
  } else if (expected == kBusy) {
    // The busy thread ends the process when its work is done (leave_busy).
    pending_signal.store(signal);
    errno = saved_errno;
    return;
  }
  erase_progress_line();
  end_by(signal);
  errno = saved_errno;
}

[[noreturn]] void wait_for_the_end() {
  for (;;) pause();
}

bool copy_path(const std::filesystem::path& file) {
  const std::string& text = file.native();
  if (text.size() >= sizeof cleanup_path) return false;
  std::memcpy(cleanup_path, text.c_str(), text.size() + 1);
  return true;
}

// An interruption that arrived while busy: clean up if the file is still
// there, and end the process.
void act_on_pending() {
  const int signal = pending_signal.exchange(0);
  if (signal == 0) return;
  int expected = kArmed;
  if (state.compare_exchange_strong(expected, kIdle)) clean_up();
  erase_progress_line();
  end_by(signal);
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

bool publish(const std::filesystem::path& file) {
  int expected = kIdle;
  if (!state.compare_exchange_strong(expected, kBusy)) return false;
  if (copy_path(file)) return true;
  leave_busy(false);
  return false;
}

void leave_busy(bool armed) {
  state.store(armed ? kArmed : kIdle);
  act_on_pending();
}

void reclaim() {
  int expected = kArmed;
  if (!state.compare_exchange_strong(expected, kBusy)) wait_for_the_end();
}

void empty_on_interruption(NativeHandle output) {
  emptied_output.store(output);
}

void set_progress_line(std::size_t length) {
  progress_line.store(length);
}

void clean_up_now() {
  int expected = kArmed;
  if (state.compare_exchange_strong(expected, kIdle)) clean_up();
  erase_progress_line();
}

}  // namespace gridsift::interruption
