// The output file: the one place that decides how an output is written. A
// regular (or missing) output is written to a new hidden temporary file
// beside the file it replaces and renamed over it in one atomic step only
// when everything has been written, so a failed or interrupted run leaves the
// old output as it was. What the output *is* decides (not how it is named):
// a device, FIFO or terminal is written directly, and so is a path that names
// an open descriptor (/dev/stdout), through that descriptor.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/interruption.h"
#include "system/system.h"

namespace gridsift {

// A temporary file with no name (gone once closed) for the text of a row
// held back beyond memory (ByteSink::open_spill_file), in the system's
// temporary directory: TMPDIR, else /tmp (on Windows the directory
// GetTempPathW names), as every temporary file that does not go beside its
// output. nullptr when it cannot be made, with the reason in `why`;
// `directory` is where it was to go.
std::FILE* open_spill_file(std::filesystem::path& directory, std::error_code& why);

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // discard() unless commit() succeeded

  // With `sync`, commit() waits until the output's data is on the disk
  // before it replaces the old output (--sync). Call it before open().
  void set_sync(bool sync) { sync_ = sync; }

  // With `completes`, this output is the last thing the run writes: once
  // commit() has put it in place, an interruption no longer ends the
  // process, so that the run's status says what is on the disk (see
  // interruption::completed). Call it before commit().
  void set_completes_run(bool completes) { completes_run_ = completes; }

  // Prepares the output for `path`:
  // - A path that names an open descriptor (/dev/stdout, /dev/stderr,
  //   /dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N of this process, also
  //   through symbolic links) is written through that descriptor at its
  //   current position, never truncated.
  // - A regular or missing file: a new temporary file
  //   ".NAME.gridsift-RANDOM.partial" in the directory of the file that will
  //   be replaced (a symbolic link is followed to its final target, also a
  //   dangling one). An existing output must be writable, as writing it
  //   directly would need. A temporary file that cannot be created there is a
  //   failure (no descriptors, no inodes, no space), except where that
  //   directory refuses new files to this user (its permissions, a sticky
  //   bit) while the output itself is writable: then the output is written in
  //   place, from a temporary file in the system's temporary directory copied
  //   over it at commit(). A link in a sticky folder that all may write
  //   (/tmp) is followed only when it is this user's or the folder owner's
  //   (see refused_link()).
  // - Anything else (a device, a FIFO, a terminal) is opened directly.
  // False, with the reason in `why`, when nothing can be opened.
  bool open(const std::filesystem::path& path, std::error_code& why);

  // Prepares to write standard output directly, at its current position, as
  // an output named /dev/stdout is written. False, with the reason in `why`,
  // when standard output is not open.
  bool open_standard_output(std::error_code& why);

  // Writes all `size` bytes with the system's own write calls, unbuffered.
  // False on any failure (a full disk, a file-size limit), kept in last_error().
  bool write(const char* data, std::size_t size);

  // True for an output written to a temporary file (the file replaced, or
  // one written in place): it can be written at any offset and cut back.
  // An output written directly (a descriptor, a device, a FIFO) cannot.
  bool positional() const { return mode_ == Mode::temporary || mode_ == Mode::in_place; }

  // Writes all `size` bytes at `offset` of a positional output; safe from
  // several threads at once, as long as write() is not called meanwhile.
  // False on any failure, as write(); last_error() then holds the first
  // failure's reason once the writing threads are done.
  bool write_at(const char* data, std::size_t size, std::uint64_t offset);
  // The same for `count` pieces written one after another from `offset`.
  bool write_at(const system::WritePiece* pieces, std::size_t count, std::uint64_t offset);

  // Cuts a positional output back to its first `size` bytes; the next
  // write() goes after them. False on failure, kept in last_error().
  bool truncate(std::uint64_t size);

  // Completes the output. A temporary file gets the owner, group and
  // permission bits of the file it replaces (a new output keeps those it was
  // created with: 0666 less the umask), then, with set_sync(true), is flushed
  // to the disk, and is renamed over the output. An output written in place
  // is emptied and gets the temporary file's bytes, under an exclusive lock
  // so that runs writing it at once copy one at a time; a failure meanwhile
  // leaves it empty, and a copy cut short by kill -9 or a crash begins with
  // NUL bytes, so that it never reads as a shorter grid. Interruptions are
  // held off across the rename, and across the whole copy (the in-place
  // form of the rename): once the new output is in place, the run ends as
  // completed. False on failure; a temporary file is then removed and a
  // replaced output is untouched.
  bool commit(std::error_code& why);

  // Removes the temporary file, if any; an existing output is untouched.
  // Closes a direct output. Does nothing after a successful commit().
  void discard();

  // The reason of the last failure of open(), write() or commit().
  const std::error_code& last_error() const { return error_; }

  // Why the last open() did not follow a symbolic link, in words without a
  // line end: which link, whose, in which folder; empty when it did not
  // refuse one.
  const std::string& refused_link() const { return refused_link_; }

 private:
  enum class Mode { closed, temporary, direct, in_place };
  using NativeHandle = system::NativeHandle;

  // Writes through a duplicate of the open descriptor (on Windows, of
  // standard output's handle).
  bool open_descriptor(int descriptor, std::error_code& why);
  // Creates the temporary file ".NAME.gridsift-RANDOM.partial" for `target`
  // in `directory`, published for the interruption cleanup; retried under
  // other names while the name is taken.
  std::error_code create_temporary(const std::filesystem::path& directory,
                                   const std::filesystem::path& target, bool private_mode);
  // Fails with `error`: keeps it and hands it to `why`.
  bool fail(std::error_code error, std::error_code& why);
  // Copies the temporary file over the output written in place and removes
  // it; on failure the output is emptied and the temporary file stays.
  bool commit_in_place();
  // Copies `size` bytes at `offset` from the temporary file to the output
  // written in place, through `buffer`.
  bool copy_piece(char* buffer, std::uint64_t offset, std::size_t size);
  // Renames the closed temporary file over the output (when `replace`) or
  // removes it, holding an interruption off meanwhile; true when renamed.
  bool settle_temporary(bool replace);
  // Ends the busy time of the output's cleanup slot, the new output `in_place`
  // or not, and closes the output.
  void finish_slot(bool in_place);
  void close_quietly(NativeHandle& handle);
  void reset_to(OutputFile&& other) noexcept;

  Mode mode_ = Mode::closed;
  NativeHandle handle_ = system::kNoHandle;    // what the points are written to
  NativeHandle in_place_ = system::kNoHandle;  // in place: the output itself
  system::TargetStatus replaced_;              // what a temporary file replaces
  bool sync_ = false;
  bool completes_run_ = false;
  interruption::Slot slot_ = interruption::kNoSlot;  // an interruption removes the temporary file
  unsigned long long written_ = 0;                   // bytes written
  unsigned long long written_back_ = 0;              // bytes handed to the disk early
  std::filesystem::path temporary_;                  // the temporary file
  std::filesystem::path target_;                     // what the temporary file replaces
  std::error_code error_;
  std::string refused_link_;
  // A write_at has failed: the first one to set it keeps its reason.
  std::atomic<bool> failed_at_{false};
};

}  // namespace gridsift
