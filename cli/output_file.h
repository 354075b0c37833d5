// The output file: the one place that knows how an output is created and
// replaced. A regular (or missing) output is written to a new hidden temporary
// file beside the file it replaces and renamed over it in one atomic step only
// when everything has been written, so a failed or interrupted run leaves the
// old output as it was.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

namespace gridsift {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // discard() unless commit() succeeded

  // Prepares the output for `path`. A path that names an open descriptor
  // (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, also through a
  // symbolic link) is written through that descriptor at its current
  // position, never truncated. For a regular or missing file: a new
  // temporary file ".NAME.gridsift-RANDOM.partial" in the directory of the
  // file that will be replaced (a symbolic link is followed to its final
  // target, also a dangling one). An existing output must be writable, as
  // opening it directly would need. A non-regular output (a device, a FIFO,
  // a terminal) is opened directly for writing. An existing writable output
  // whose directory takes no new file is written in place; it is truncated
  // when the first byte is written (or at commit()), so a run that fails
  // before writing leaves it as it was. False, with the reason in `why`,
  // when nothing can be opened.
  bool open(const std::filesystem::path& path, std::error_code& why);

  // Prepares to write standard output directly, at its current position, as
  // an output named /dev/stdout is written. False, with the reason in `why`,
  // when standard output is not open.
  bool open_standard_output(std::error_code& why);

  // Writes all `size` bytes with the system's own write calls, unbuffered.
  // False on any failure (a full disk, a file-size limit), kept in last_error().
  bool write(const char* data, std::size_t size);

  // Flushes and closes the file and, for a temporary file, gives it the
  // permission bits of the file it replaces (a new output keeps those it was
  // created with: 0666 less the umask) and renames it over the output. False
  // on failure; the temporary file is then removed and the old output is
  // untouched.
  bool commit(std::error_code& why);

  // Removes the temporary file, if any; an existing output is untouched.
  // Closes a direct output. An output written in place that had been
  // truncated is left empty. Does nothing after a successful commit().
  void discard();

  // The reason of the last failure of open(), write() or commit().
  const std::error_code& last_error() const { return error_; }

 private:
  enum class Mode { closed, temporary, direct, in_place };

  // Writes through a duplicate of the open descriptor (on Windows, of
  // standard output's handle).
  bool open_descriptor(int descriptor, std::error_code& why);
  // open() once the final target of the output `path` is known (links
  // followed).
  bool open_target(const std::filesystem::path& path, const std::filesystem::path& target,
                   std::error_code& why);
  bool truncate_in_place();
  // Puts a temporary file's bytes (and the replaced file's mode) on the
  // disk; false, with error_ set, on failure.
  bool make_durable();
  // Closes the file; false, with error_ set, when closing reports an error.
  bool close_checked();
  // Renames the closed temporary file over the output (when `replace`) or
  // removes it, holding an interruption off meanwhile; true when renamed.
  bool settle_temporary(bool replace);
  // One write call: how many bytes it took, or -1 with error_ set.
  std::ptrdiff_t write_some(const char* data, std::size_t size);
  // Hands what has been written so far to the disk where the platform lets
  // the flush at commit() be shorter; a hint only.
  void start_write_back();
  void close_handle();
  void reset_to(OutputFile&& other) noexcept;

  Mode mode_ = Mode::closed;
#ifdef _WIN32
  void* handle_ = nullptr;  // a HANDLE
#else
  int fd_ = -1;
  bool keep_mode_ = false;  // give the temporary file replaced_mode_ at commit()
  unsigned replaced_mode_ = 0;
  unsigned replaced_uid_ = 0;
  unsigned replaced_gid_ = 0;
  unsigned long long written_back_ = 0;  // bytes handed to the disk early
#endif
  unsigned long long written_ = 0;   // bytes written
  bool registered_ = false;          // an interruption removes the temporary file
  bool truncated_ = false;           // in place: the old contents are gone
  std::filesystem::path temporary_;  // the temporary file
  std::filesystem::path target_;     // what the temporary file replaces
  std::error_code error_;
};

}  // namespace gridsift
