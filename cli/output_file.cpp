#include "cli/output_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace gridsift {
namespace fs = std::filesystem;
namespace {

// Tries many random names before giving up on a directory that holds them all.
constexpr int kNameAttempts = 100;
// Room left in a name for the temporary file's prefix and suffix.
constexpr std::size_t kMaxKeptNameLength = 200;
// The piece an output written in place is copied in.
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;
// Hands the disk what has been written every so many bytes when the output
// is flushed at the end, so that the flush is short.
constexpr unsigned long long kWriteBackStep = 8ULL << 20;

std::uint64_t mix(std::uint64_t x) {  // splitmix64's finaliser
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// A random name part. Unique enough that collisions are rare; creating the
// file exclusively is what makes it unique.
std::string random_part(std::uint64_t process_id) {
  static std::atomic<std::uint64_t> counter{0};
  int local = 0;
  std::uint64_t seed = static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  seed = mix(seed ^ (process_id << 32) ^ reinterpret_cast<std::uintptr_t>(&local));
  seed = mix(seed + counter.fetch_add(1));
  constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string text(12, '0');
  for (char& c : text) {
    c = kDigits[seed % 36];
    seed /= 36;
  }
  return text;
}

// ".NAME.gridsift-RANDOM.partial" in `directory`, NAME that of `target`; a
// very long name is cut so that the temporary name still fits the file
// system's limit.
fs::path temporary_name(const fs::path& directory, const fs::path& target) {
  const auto name = system::shortened_name(target.filename().native(), kMaxKeptNameLength);
  fs::path temporary = directory;
  temporary /= fs::path(decltype(name)(1, '.') + name);
  temporary += ".gridsift-" + random_part(system::process_id()) + ".partial";
  return temporary;
}

// Why `link` may not be followed, in words; empty when it may. The rename
// replaces the file a link leads to, not the link, so the system's own
// protection (Linux's fs.protected_symlinks) never sees the link: it is
// applied here, whatever the system's setting. In a sticky folder anyone may
// write (/tmp), another user may plant a link that leads the output onto a
// file only this user may write; such a link is followed only when its
// owner is this user or the folder's owner.
std::string refusal_to_follow(const fs::path& link, std::error_code& why) {
  system::LinkPlace place;
  why = system::examine_link(link, place);
  if (why || !place.shared_folder || place.link_owner == place.user ||
      place.link_owner == place.folder_owner) {
    return std::string();
  }
  const fs::path folder = link.has_parent_path() ? link.parent_path() : fs::path(".");
  return "the symbolic link " + link.u8string() + " is not followed: its owner (uid " +
         std::to_string(place.link_owner) + ") is neither this user (uid " +
         std::to_string(place.user) + ") nor the owner (uid " + std::to_string(place.folder_owner) +
         ") of the sticky, world-writable folder " + folder.u8string() + " it is in";
}

// Follows a symbolic link, and the links it leads to, to the file that will be
// replaced; a dangling link leads to the missing file it names. Returns `path`
// itself when it is no link. Stops at a link that names an open descriptor
// (see system::named_descriptor), which is no file to replace. False (and ELOOP) on a
// loop; false (and EACCES, with the reason in `refusal`) at a link that may
// not be followed.
bool final_target(const fs::path& path, fs::path& target, std::error_code& why,
                  std::string& refusal) {
  target = path;
  constexpr int kMaxLinks = 40;  // as the kernel's own limit
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    if (system::named_descriptor(target) >= 0) return true;
    std::error_code ignored;
    if (!fs::is_symlink(fs::symlink_status(target, ignored))) return true;
    refusal = refusal_to_follow(target, why);
    if (why) return false;
    if (!refusal.empty()) {
      why = std::make_error_code(std::errc::permission_denied);
      return false;
    }
    const fs::path next = fs::read_symlink(target, ignored);
    if (ignored) return true;  // the open that follows reports what is wrong
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  why = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  return false;
}

// A directory that refuses new files to this user, where an existing
// output may still be written in place.
bool is_refusal(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

}  // namespace

std::FILE* open_spill_file(fs::path& directory, std::error_code& why) {
  directory = system::temporary_directory();
  std::FILE* file = nullptr;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    why = system::create_unnamed(directory, temporary_name(directory, "spill"), file);
    if (why != std::errc::file_exists) break;
  }
  return why ? nullptr : file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept {
  reset_to(std::move(other));
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    discard();
    reset_to(std::move(other));
  }
  return *this;
}

OutputFile::~OutputFile() {
  discard();
}

void OutputFile::reset_to(OutputFile&& other) noexcept {
  mode_ = std::exchange(other.mode_, Mode::closed);
  handle_ = std::exchange(other.handle_, system::kNoHandle);
  in_place_ = std::exchange(other.in_place_, system::kNoHandle);
  replaced_ = other.replaced_;
  sync_ = other.sync_;
  completes_run_ = other.completes_run_;
  slot_ = std::exchange(other.slot_, interruption::kNoSlot);
  written_ = other.written_;
  written_back_ = other.written_back_;
  temporary_ = std::move(other.temporary_);
  target_ = std::move(other.target_);
  error_ = other.error_;
  refused_link_ = std::move(other.refused_link_);
  failed_at_.store(other.failed_at_.load());
}

bool OutputFile::fail(std::error_code error, std::error_code& why) {
  why = error_ = error;
  return false;
}

void OutputFile::close_quietly(NativeHandle& handle) {
  if (handle != system::kNoHandle) (void)system::close(handle);
  handle = system::kNoHandle;
}

bool OutputFile::open_descriptor(int descriptor, std::error_code& why) {
  const std::error_code error = system::duplicate_descriptor(descriptor, handle_);
  if (error) return fail(error, why);
  mode_ = Mode::direct;
  return true;
}

std::error_code OutputFile::create_temporary(const fs::path& directory, const fs::path& target,
                                             bool private_mode) {
  std::error_code error;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const fs::path temporary = temporary_name(directory, target);
    const interruption::Slot slot = interruption::publish(temporary);
    NativeHandle handle = system::kNoHandle;
    error = system::create_new(temporary, private_mode, handle);
    interruption::leave_busy(slot, !error);
    if (!error) {
      handle_ = handle;
      slot_ = slot;
      temporary_ = temporary;
      return error;
    }
    if (error != std::errc::file_exists) break;
  }
  return error;
}

bool OutputFile::open(const fs::path& path, std::error_code& why) {
  discard();
  why.clear();
  error_.clear();
  failed_at_.store(false);
  written_ = written_back_ = 0;
  refused_link_.clear();
  if (path.empty()) return fail(std::make_error_code(std::errc::no_such_file_or_directory), why);
  fs::path target;
  if (!final_target(path, target, why, refused_link_)) return fail(why, why);
  const int descriptor = system::named_descriptor(target);
  if (descriptor >= 0) return open_descriptor(descriptor, why);

  // What the output is decides how it is written.
  system::TargetStatus status;
  std::error_code error = system::examine(target, status);
  if (error) return fail(error, why);
  if (status.kind == system::Kind::other) {
    // A device, a FIFO, a terminal (or a directory, which fails here).
    error = system::open_direct(path, handle_);
    if (error) return fail(error, why);
    mode_ = Mode::direct;
    return true;
  }

  // An existing output must be writable, as writing it directly would need;
  // this handle is the one an output written in place is written through.
  const bool exists = status.kind == system::Kind::regular;
  NativeHandle existing = system::kNoHandle;
  if (exists) {
    error = system::open_existing(target, existing);
    if (error) return fail(error, why);
  }
  interruption::install_handlers();
  replaced_ = status;
  target_ = target;
  // A new output gets what creating it directly gives (0666 less the umask);
  // a replacement stays private until commit() gives it the attributes of the
  // file it replaces.
  error = status.sticky_forbids_replacing ? std::make_error_code(std::errc::operation_not_permitted)
                                          : create_temporary(target.parent_path(), target, exists);
  if (!error) {
    close_quietly(existing);
    mode_ = Mode::temporary;
    return true;
  }
  // Only a directory that refuses this user new files, with the output itself
  // writable, takes the output in place; every other failure (no
  // descriptors, no inodes, no space) leaves the output as it was.
  if (!exists || !is_refusal(error)) {
    close_quietly(existing);
    return fail(error, why);
  }
  error = create_temporary(system::temporary_directory(), target, true);
  if (error) {
    close_quietly(existing);
    return fail(error, why);
  }
  in_place_ = existing;
  mode_ = Mode::in_place;
  return true;
}

bool OutputFile::open_standard_output(std::error_code& why) {
  discard();
  why.clear();
  error_.clear();
  failed_at_.store(false);
  written_ = written_back_ = 0;
  return open_descriptor(1, why);
}

bool OutputFile::write(const char* data, std::size_t size) {
  if (mode_ == Mode::closed) {
    error_ = std::make_error_code(std::errc::bad_file_descriptor);
    return false;
  }
  while (size > 0) {
    std::size_t written = 0;
    const std::error_code error = system::write_some(handle_, data, size, written);
    if (error || written == 0) {
      error_ = error ? error : std::make_error_code(std::errc::io_error);
      return false;
    }
    data += written;
    size -= written;
    written_ += written;
  }
  if (sync_ && mode_ == Mode::temporary && written_ - written_back_ >= kWriteBackStep) {
    system::start_write_back(handle_, written_back_, written_ - written_back_);
    written_back_ = written_;
  }
  return true;
}

bool OutputFile::write_at(const char* data, std::size_t size, std::uint64_t offset) {
  const system::WritePiece piece{data, size};
  return write_at(&piece, 1, offset);
}

bool OutputFile::write_at(const system::WritePiece* pieces, std::size_t count,
                          std::uint64_t offset) {
  const std::uint64_t start = offset;
  std::error_code error;
  if (!positional()) error = std::make_error_code(std::errc::bad_file_descriptor);
  // A few pieces at a time, copied so that each call's partial write can be
  // passed over.
  constexpr std::size_t kPiecesAtOnce = 8;
  system::WritePiece rest[kPiecesAtOnce];
  for (std::size_t group = 0; !error && group < count; group += kPiecesAtOnce) {
    const std::size_t used = std::min(kPiecesAtOnce, count - group);
    std::copy(pieces + group, pieces + group + used, rest);
    std::size_t first = 0;
    while (!error) {
      while (first < used && rest[first].size == 0) ++first;
      if (first == used) break;
      std::size_t written = 0;
      error = system::write_some_at(handle_, rest + first, used - first, offset, written);
      if (!error && written == 0) error = std::make_error_code(std::errc::io_error);
      offset += written;
      while (written > 0) {
        const std::size_t taken = std::min(written, rest[first].size);
        rest[first].data += taken;
        rest[first].size -= taken;
        written -= taken;
        if (rest[first].size == 0) ++first;
      }
    }
  }
  if (error) {
    if (!failed_at_.exchange(true)) error_ = error;
    return false;
  }
  // Blocks arrive out of order: each is handed to the disk as it is written.
  if (sync_ && mode_ == Mode::temporary && offset > start) {
    system::start_write_back(handle_, start, offset - start);
  }
  return true;
}

bool OutputFile::truncate(std::uint64_t size) {
  const std::error_code error = positional() ? system::cut(handle_, size)
                                             : std::make_error_code(std::errc::bad_file_descriptor);
  if (error) {
    error_ = error;
    return false;
  }
  written_ = written_back_ = size;
  return true;
}

bool OutputFile::commit(std::error_code& why) {
  why.clear();
  std::error_code error;
  switch (mode_) {
    case Mode::closed:
      return fail(std::make_error_code(std::errc::bad_file_descriptor), why);
    case Mode::direct:
      if (sync_ && system::is_regular(handle_)) error = system::flush(handle_);
      if (const std::error_code closed = system::close(handle_); !error) error = closed;
      handle_ = system::kNoHandle;
      mode_ = Mode::closed;
      return error ? fail(error, why) : true;
    case Mode::in_place:
      if (!commit_in_place()) {
        why = error_;
        discard();
        return false;
      }
      return true;
    case Mode::temporary:
      break;
  }
  // The final attributes before the flush and the rename: whatever a crash
  // leaves in place has them.
  if (replaced_.kind == system::Kind::regular) {
    error = system::give_attributes(handle_, replaced_);
  }
  if (!error && sync_) error = system::flush(handle_);
  if (error) {
    error_ = error;
    why = error;
    discard();
    return false;
  }
  error = system::close(handle_);
  handle_ = system::kNoHandle;
  if (error) error_ = error;
  const bool renamed = settle_temporary(!error);
  if (!renamed) why = error_;
  return renamed;
}

bool OutputFile::copy_piece(char* buffer, std::uint64_t offset, std::size_t size) {
  std::error_code error;
  for (std::size_t got = 0; !error && got < size;) {
    std::size_t now = 0;
    error = system::read_at(handle_, buffer + got, size - got, offset + got, now);
    if (!error && now == 0) error = std::make_error_code(std::errc::io_error);  // it shrank
    got += now;
  }
  for (std::size_t done = 0; !error && done < size;) {
    std::size_t written = 0;
    error = system::write_some_at(in_place_, buffer + done, size - done, offset + done, written);
    if (!error && written == 0) error = std::make_error_code(std::errc::io_error);
    done += written;
  }
  if (error) error_ = error;
  return !error;
}

bool OutputFile::commit_in_place() {
  std::vector<char> buffer;
  try {
    buffer.resize(kCopyChunk);
  } catch (const std::bad_alloc&) {
    error_ = std::make_error_code(std::errc::not_enough_memory);
    return false;
  }
  std::uint64_t size = 0;
  std::error_code error = system::size_of(handle_, size);
  // Other runs writing this output in place copy one at a time: each copy is
  // whole, and the last to end wins. Taken while the temporary file is
  // armed, so that an interruption while waiting ends the run with the
  // output untouched.
  if (!error) error = system::lock(in_place_);
  if (error) {
    error_ = error;
    return false;
  }
  // From the first byte changed to the last, an interruption waits: the copy
  // is the in-place form of the rename, and as the rename it completes, so
  // that the output is the old or the new one whole. A failure meanwhile (or
  // a last-resort end) empties it: an empty file never reads as a smaller
  // valid grid.
  interruption::reclaim(slot_);
  interruption::empty_on_interruption(slot_, in_place_);
  // The output is first all NUL bytes of its new size, and its first piece
  // is copied last: a copy cut short where nothing can clean up (kill -9, a
  // crash) begins with NUL bytes and fails at its first line, never reading
  // as a shorter grid.
  error = system::empty(in_place_);
  if (!error) error = system::cut(in_place_, size);
  const auto first = static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyChunk));
  bool copied = !error;
  for (std::uint64_t offset = first; copied && offset < size; offset += kCopyChunk) {
    copied =
        copy_piece(buffer.data(), offset,
                   static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kCopyChunk)));
  }
  // With --sync, the rest is on the disk before the first piece is.
  if (copied && sync_) error = system::flush(in_place_);
  copied = copied && !error && copy_piece(buffer.data(), 0, first);
  if (copied && sync_) error = system::flush(in_place_);
  if (const std::error_code closed = system::close(in_place_); !error) error = closed;
  in_place_ = system::kNoHandle;
  if (!copied || error) {
    if (error) error_ = error;
    // Reopened only to empty it: the handle may be what failed.
    NativeHandle again = system::kNoHandle;
    if (!system::open_existing(target_, again)) {
      (void)system::empty(again);
      close_quietly(again);
    }
    interruption::empty_on_interruption(slot_, system::kNoHandle);
    interruption::leave_busy(slot_, true);
    return false;
  }
  // The new output is in place: the slot is held until the run's status
  // follows it.
  interruption::empty_on_interruption(slot_, system::kNoHandle);
  close_quietly(handle_);
  system::remove(temporary_);
  finish_slot(true);
  return true;
}

void OutputFile::discard() {
  switch (mode_) {
    case Mode::closed:
      return;
    case Mode::temporary:
    case Mode::in_place:
      close_quietly(handle_);
      close_quietly(in_place_);  // untouched: the copy had not started
      settle_temporary(false);
      break;
    case Mode::direct:
      close_quietly(handle_);
      break;
  }
  mode_ = Mode::closed;
}

bool OutputFile::settle_temporary(bool replace) {
  // Interruptions are held off from before the rename until it has returned
  // (one that took the file over is ending the process), so that the run's
  // status can say whether the new output is in place.
  interruption::reclaim(slot_);
  const std::error_code error = replace ? system::replace(temporary_, target_) : std::error_code();
  if (replace && error) error_ = error;
  const bool replaced = replace && !error;
  if (!replaced) system::remove(temporary_);
  finish_slot(replaced);
  return replaced;
}

void OutputFile::finish_slot(bool in_place) {
  if (in_place && completes_run_) {
    interruption::completed(slot_);
  } else {
    interruption::leave_busy(slot_, false);
  }
  slot_ = interruption::kNoSlot;
  mode_ = Mode::closed;
}

}  // namespace gridsift
