// The system layer, called directly on real files in a scratch directory.
#include "system/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "testing/files.h"

namespace gridsift {
namespace {

namespace fs = std::filesystem;
namespace sys = gridsift::system;
using testing_support::ScratchDirectory;

// The system layer's lock, by which runs writing one output in place copy
// it one at a time: the exclusive lock that one handle on the file holds
// keeps another handle's lock waiting until it is let go (flock on POSIX,
// LockFileEx on Windows).
TEST(SystemLock, AnExclusiveLockOnAFileWaitsUntilTheOneHeldIsLetGo) {
  ScratchDirectory scratch("gridsift_lock");
  const fs::path file = scratch.path() / "out.gcp";
  std::ofstream(file) << "earlier results\n";
  sys::NativeHandle held = sys::kNoHandle;
  sys::NativeHandle waiting = sys::kNoHandle;
  ASSERT_FALSE(sys::open_existing(file, held));
  ASSERT_FALSE(sys::open_existing(file, waiting));
  ASSERT_FALSE(sys::lock(held));
  std::atomic<bool> let_go{false};
  std::atomic<bool> taken_while_held{false};
  std::thread waiter([&] {
    const std::error_code error = sys::lock(waiting);
    taken_while_held = error || !let_go.load();
  });
  // Time for the waiter to reach its lock: one that did not wait would be
  // taken by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  let_go = true;
  EXPECT_FALSE(sys::close(held));
  waiter.join();
  EXPECT_FALSE(taken_while_held.load());
  EXPECT_FALSE(sys::close(waiting));
}

}  // namespace
}  // namespace gridsift
