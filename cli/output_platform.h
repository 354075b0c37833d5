// The system calls behind the output file, one implementation per platform
// (output_file_posix.cpp, output_file_windows.cpp). The policy that decides
// what to replace, what to write directly and what to write in place is
// output_file.cpp's alone; these only carry out one step each. Every failure
// comes back as the system's reason, in the C library's error numbers where
// there is one, so that messages read the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/interruption.h"

namespace gridsift::output_platform {

using interruption::kNoHandle;
using interruption::NativeHandle;

// What an output path leads to, links followed.
enum class Kind { missing, regular, other };

struct TargetStatus {
  Kind kind = Kind::missing;
  // A regular file's permission bits, owner and group, given to the file
  // that replaces it (POSIX only).
  unsigned mode = 0;
  unsigned owner = 0;
  unsigned group = 0;
  // Its directory lets this user create files but not replace this one
  // (the sticky bit, as on /tmp, with neither file nor directory the user's).
  bool sticky_forbids_replacing = false;
};

// Examines what `path` leads to. An error other than "does not exist".
std::error_code examine(const std::filesystem::path& path, TargetStatus& status);

// Opens an existing file for writing without truncating it.
std::error_code open_existing(const std::filesystem::path& path, NativeHandle& handle);

// Opens a device, FIFO or terminal (or creates a file) for writing, as a
// program writing it directly would: truncated.
std::error_code open_direct(const std::filesystem::path& path, NativeHandle& handle);

// A new handle on an open descriptor (on Windows, on standard output).
std::error_code duplicate_descriptor(int descriptor, NativeHandle& handle);

// Creates a new file that did not exist, for reading and writing. `private_
// mode`: readable by this user only until give_attributes (a replacement);
// otherwise the mode a new file gets (0666 less the umask).
std::error_code create_new(const std::filesystem::path& path, bool private_mode,
                           NativeHandle& handle);

// One write call at the current position: how many bytes it took.
std::error_code write_some(NativeHandle handle, const char* data, std::size_t size,
                           std::size_t& written);

// One write call at `offset`: how many bytes it took. Safe on one handle
// from several threads at once; whether it moves the position differs by
// platform, so a handle written so is not also written with write_some
// before cut() sets its position.
std::error_code write_some_at(NativeHandle handle, const char* data, std::size_t size,
                              std::uint64_t offset, std::size_t& written);

// Cuts the file to `size` bytes and moves its position there.
std::error_code cut(NativeHandle handle, std::uint64_t size);

// One read at `offset`: how many bytes came, 0 at the end.
std::error_code read_at(NativeHandle handle, char* data, std::size_t size, std::uint64_t offset,
                        std::size_t& got);

// The file's size in bytes.
std::error_code size_of(NativeHandle handle, std::uint64_t& size);

// Waits for, and takes, an exclusive lock on the whole file, which other
// runs take too before they write it in place; closing the handle lets it
// go. A file system that has no locks is no failure: the file is then
// written unlocked.
std::error_code lock(NativeHandle handle);

// Starts writing `size` bytes from `offset` back to the disk, so that a
// later flush is short; a hint only.
void start_write_back(NativeHandle handle, std::uint64_t offset, std::uint64_t size);

// Waits until the file's data is on the disk.
std::error_code flush(NativeHandle handle);

// True when the handle is a regular file (a file on a disk).
bool is_regular(NativeHandle handle);

// Gives the file the owner and group (where the system allows) and the
// permission bits of `replaced`.
std::error_code give_attributes(NativeHandle handle, const TargetStatus& replaced);

// Cuts the file to 0 bytes and moves its position to the start.
std::error_code empty(NativeHandle handle);

// Closes the handle; the reason when closing reports a failure.
std::error_code close(NativeHandle handle);

// Puts `temporary` in place of `target` in one step.
std::error_code replace(const std::filesystem::path& temporary,
                        const std::filesystem::path& target);

// Removes a file, quietly.
void remove(const std::filesystem::path& path);

// Creates a new file with no name in `directory`, open for reading and
// writing as a C stream, gone once closed: unnamed from the start where the
// system can (O_TMPFILE), otherwise created as `name` and unnamed at once
// (on Windows, deleted when closed).
std::error_code create_unnamed(const std::filesystem::path& directory,
                               const std::filesystem::path& name, std::FILE*& file);

// Where a temporary file goes that cannot go beside its output: TMPDIR,
// else /tmp (GetTempPathW on Windows).
std::filesystem::path temporary_directory();

// This process's number, for temporary names.
std::uint64_t process_id();

}  // namespace gridsift::output_platform
