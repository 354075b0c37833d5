// Test support: files in a scratch directory.
#pragma once

#include <filesystem>
#include <string>

namespace gridsift::testing_support {

// The whole contents of the file at `path`, byte for byte; empty when it
// cannot be read.
std::string read_file(const std::filesystem::path& path);

#ifndef _WIN32
// `word` as one word of a POSIX shell's command line, in single quotes.
std::string quoted(const std::string& word);

// Runs `command` with /bin/sh in `dir`; its exit status, -1 when it did not
// exit.
int shell(const std::filesystem::path& dir, const std::string& command);
#endif

// A new, empty directory under the system's temporary directory, named
// after `name` and the time so that runs never share one; it is removed,
// with everything in it, when the object goes. Throws
// std::filesystem::filesystem_error when it cannot be created.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& name);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace gridsift::testing_support
