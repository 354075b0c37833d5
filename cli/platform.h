// The few things the run needs that depend on the platform: the command line,
// paths, and file identity.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace gridsift {

// The arguments after the program name, in UTF-8. On Windows they come from
// the wide command line, so that no character is lost to the code page.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The path named by a command-line argument, which is UTF-8 on every platform.
std::filesystem::path path_from_argument(const std::string& text);

// True when both paths exist and name the same file: the same spelling,
// another spelling, a symbolic link or a hard link. False when either is
// missing or cannot be examined.
bool names_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// `path` as a key under which two spellings of one file's name compare
// equal where file names ignore case (Windows): in upper case there, as
// spelled elsewhere.
std::filesystem::path case_folded(const std::filesystem::path& path);

// The standard streams a run may read or write instead of a named file.
enum class StandardStream { input, output };

// True when `stream` is open on a regular file (on Windows, a file on a disk)
// that `path` names too, under any name; false for a pipe, a terminal or a
// device, which a run may read and write at once, and when either cannot be
// examined.
bool stream_names_file(StandardStream stream, const std::filesystem::path& path);

// True when `path` names the file standard output is open on, of any kind
// (a pipe, a terminal, a regular file), under any name: /dev/stdout,
// /dev/fd/1, /proc/self/fd/1, or the file's own name. On Windows, where no
// path names a descriptor, a file on a disk only.
bool names_standard_output(const std::filesystem::path& path);

// True when standard input and standard output are open on the same regular
// file (on Windows, the same file on a disk).
bool standard_streams_share_a_file();

// True when standard error is a terminal (on Windows, a console), where a
// progress line that redraws itself makes sense; false for a file or a pipe.
bool standard_error_is_terminal();

}  // namespace gridsift
