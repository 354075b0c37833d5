// What the tool needs from the operating system, one step a call: files read
// and written at offsets, their identity, temporary files, locks, the
// command line and the console, the process. One implementation per
// platform (system_posix.cpp, system_windows.cpp; the build takes the one for
// its system), so that no code above holds a branch for a platform: what to
// do with these calls is decided there, once. Every failure comes back as the
// system's reason, in the C library's error numbers where there is one, so
// that messages read the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace gridsift::system {

// An open file as the system names it: a descriptor, or a Windows HANDLE.
using NativeHandle = std::intptr_t;
constexpr NativeHandle kNoHandle = -1;

// ---- Reading

// Opens `path` for reading.
std::error_code open_for_reading(const std::filesystem::path& path, NativeHandle& handle);

// Standard input, read as bytes (no text mode); not to be closed.
NativeHandle standard_input();

// One read at the current position: how many bytes came, 0 at the end (of a
// pipe too, once its writer has gone).
std::error_code read_some(NativeHandle handle, char* data, std::size_t size, std::size_t& got);

// One read at `offset`: how many bytes came, 0 at the end. Safe on one handle
// from several threads at once (on Windows the offset travels with the call,
// on a handle opened for synchronous reads).
std::error_code read_at(NativeHandle handle, char* data, std::size_t size, std::uint64_t offset,
                        std::size_t& got);

// A pipe holds 64 KiB by default: its writer stops whenever that much waits,
// and every block takes several reads, each waking the writer again. This
// lets a pipe hold more, so that the writer runs ahead by a few blocks; a
// hint only, which does nothing for any other file.
void enlarge_pipe(NativeHandle handle);

// ---- Writing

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

// What decides whether a symbolic link may be followed where other users
// can plant links (Linux's fs.protected_symlinks looks at the same): the
// link's owner, and whether the folder holding it is sticky and writable by
// all (as /tmp is), with that folder's owner and the user this process acts
// as. Windows has no sticky folders: there a folder is never shared so.
struct LinkPlace {
  bool shared_folder = false;
  unsigned link_owner = 0;
  unsigned folder_owner = 0;
  unsigned user = 0;
};

// Examines the symbolic link `link` (not what it leads to) and its folder.
std::error_code examine_link(const std::filesystem::path& link, LinkPlace& place);

// Opens an existing file for writing without truncating it; a symbolic link
// there (put in its place since it was examined) is not followed but fails
// (POSIX).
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

// Bytes in memory, one of several written in a row.
struct WritePiece {
  const char* data;
  std::size_t size;
};

// One write call of `count` pieces, one after another from `offset` (as
// write_some_at, whose rules it keeps): how many bytes it took, which may end
// within any piece. Where the system has no such call (Windows), it writes
// the first piece that is not empty.
std::error_code write_some_at(NativeHandle handle, const WritePiece* pieces, std::size_t count,
                              std::uint64_t offset, std::size_t& written);

// Cuts the file to `size` bytes and moves its position there.
std::error_code cut(NativeHandle handle, std::uint64_t size);

// The file's size in bytes (of a regular file; see is_regular).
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

// True when the handle is a regular file (on Windows, a file on a disk): it
// has a size and can be read and written at offsets.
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

// The descriptor an output path names: /dev/stdout, /dev/stderr, /dev/stdin,
// /dev/fd/N, /proc/self/fd/N or /proc/PID/fd/N of this process, links not
// followed. Such a path is a name for a file that is already open, and
// writing it means writing that descriptor at its current position, as the
// shell set it up (a `>>` file keeps what it had, a pipe gets the points); -1
// for any other path, and on Windows, where no path names a descriptor.
int named_descriptor(const std::filesystem::path& path);

// `name`, a file's name, cut to at most `length` of the system's path
// characters, on a whole character where those are UTF-16 (Windows): no
// half of a surrogate pair is left at its end.
std::filesystem::path::string_type shortened_name(std::filesystem::path::string_type name,
                                                  std::size_t length);

// This process's number.
std::uint64_t process_id();

// Gives the threads started from now on stacks of `bytes` (at least the
// system's least), where a process can choose so (the GNU C library);
// elsewhere they keep the default, on Windows the executable's.
void set_thread_stack_size(std::size_t bytes);

// ---- Descriptors

// How many more files this process may hold open at once, up to `enough`:
// the limit on its descriptors (RLIMIT_NOFILE, its soft limit first raised
// to the hard one where that is higher and allowed) less the descriptors
// open now. `enough` where the limit leaves room for that many and more
// without counting, and on Windows, whose handles have no limit short of
// memory (the C library's own table of 512 streams and 8192 descriptors
// holds only the spill files, a few per grid written at once).
std::uint64_t files_left_to_open(std::uint64_t enough);

// ---- Interruptions: SIGINT, SIGTERM, SIGHUP; on Windows Ctrl-C, Ctrl-Break
// and closing the console

// A path in the system's own characters, and the longest one the cleanup
// after an interruption keeps (it copies paths ahead, as a signal handler
// may not allocate).
using PathChar = std::filesystem::path::value_type;
#ifdef _WIN32
constexpr std::size_t kLongestPath = 32768;
#else
constexpr std::size_t kLongestPath = 4096;
#endif

// What an interruption calls, with a number of its own (never 0): true when
// the process goes on. See interruption_has_its_own_thread for what false
// means.
using InterruptionHandler = bool (*)(int interruption);

// True where the handler runs on a thread of its own (Windows): it may wait
// for the other threads, and returning false ends the process. False where
// it runs in a signal handler on whichever thread the signal interrupts
// (POSIX): it must not wait, and the process goes on whatever it returns,
// until end_by() ends it.
bool interruption_has_its_own_thread();

// Calls `handler` on every interruption from now on; call it once. An
// interruption ignored when the process started (nohup, a background job)
// stays ignored. While the handler runs, the other interruptions wait.
void on_interruptions(InterruptionHandler handler);

// Ends the process as `interruption` ends it, so that a shell sees status
// 128 + the signal (POSIX), or 0xC000013A (STATUS_CONTROL_C_EXIT, Windows:
// from a thread other than the handler's, which ends it by returning false).
void end_by(int interruption);

// Waits, forever, for the interruption being handled to end the process.
[[noreturn]] void wait_for_the_end();

// Lets a millisecond pass.
void sleep_a_millisecond();

// Removes a file; safe in a signal handler.
void remove_at_once(const PathChar* path);

// Empties (truncates to 0 bytes) the file open as `handle`; safe in a signal
// handler.
void empty_at_once(NativeHandle handle);

// Writes to standard error with the one call a signal handler may make.
void write_to_standard_error(const char* data, std::size_t size);

// ---- Identity

// A file's identity: the volume and the file's number on it, which tell two
// files apart whatever their names.
struct FileIdentity {
  bool known = false;    // the file exists and could be examined
  bool regular = false;  // a regular file (on Windows every known file: one on a disk)
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
};

// True when both are known and the same file.
inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

// The file `path` leads to, links followed. On Windows only a file on a disk
// (or a directory) is known; a pipe, a console or a device is not.
FileIdentity identity_of(const std::filesystem::path& path);

// `path` as a key under which two spellings of one file's name compare
// equal where file names ignore case (Windows): in upper case there, as
// spelled elsewhere.
std::filesystem::path case_folded(const std::filesystem::path& path);

// The standard streams a run may read or write instead of a named file.
enum class StandardStream { input, output };

// The file `stream` is open on, as identity_of(path) knows it.
FileIdentity identity_of(StandardStream stream);

// ---- The command line and the console

// The arguments after the program name, in UTF-8. On Windows they come from
// the wide command line, so that no character is lost to the code page.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The path named by a command-line argument, which is UTF-8 on every platform.
inline std::filesystem::path path_from_argument(const std::string& text) {
  return std::filesystem::u8path(text);
}

// True when standard error is a terminal (on Windows, a console), where a
// progress line that redraws itself makes sense; false for a file or a pipe.
bool standard_error_is_terminal();

// True for an argument that asks for the help where the system's programs
// are asked so: /? on Windows; elsewhere it is a path.
bool asks_for_help(const std::string& argument);

// True for a character that separates a path's parts as typed: / (and on
// Windows \ and the drive's :).
bool is_path_separator(char c);

// `text` quoted as one word of the command line of the system's shell (on
// Windows, cmd.exe or PowerShell), whatever it holds.
std::string quoted_for_shell(const std::string& text);

// The command that converts the UTF-16 text in `file` to UTF-8, with the
// tool the system has.
std::string utf16_conversion_command(const std::string& file);

}  // namespace gridsift::system
