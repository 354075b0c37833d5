// What an interruption (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl-C,
// Ctrl-Break, closing the console) or a last-resort failure cleans up before
// the process ends: the run's one temporary file, and, while an output is
// being rewritten in place, that output, which is emptied rather than left
// as a shorter file that reads as a valid grid.
//
// The state is lock-free so that a signal handler, which may interrupt any
// thread at any moment, and the thread that creates, renames or removes the
// file never both act on it. The thread doing such work holds the state
// "busy"; an interruption that arrives meanwhile waits (Windows, whose handler
// runs on a thread of its own) or is kept pending and acted on when the work
// is done (POSIX, whose handler runs on the interrupted thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace gridsift::interruption {

// An open file as the system names it: a descriptor, or a Windows HANDLE.
using NativeHandle = std::intptr_t;
constexpr NativeHandle kNoHandle = -1;

// Installs the handlers once per process. A signal ignored when the process
// started (nohup, a background job) stays ignored.
void install_handlers();

// Takes the cleanup state for `file`, which is about to be created: the
// caller holds it busy until leave_busy(). False when the path does not fit
// or another file holds the state; the file is then not cleaned up.
bool publish(const std::filesystem::path& file);

// Ends the caller's busy time: `armed` when the published file exists and an
// interruption must remove it, otherwise idle. An interruption that arrived
// meanwhile now cleans up and ends the process (this call then never returns).
void leave_busy(bool armed);

// Takes an armed state back to busy, before the caller renames, removes or
// copies the file. When an interruption has taken it over, the process is
// ending: this call then never returns.
void reclaim();

// While an output is rewritten in place: an interruption also empties
// `output` (truncates it to 0 bytes). kNoHandle stops that. Call it while
// holding the state busy.
void empty_on_interruption(NativeHandle output);

// The length of the progress line now drawn on standard error, 0 when none
// is: an interruption, or a last-resort failure, erases it before the
// process ends, so that the terminal is left clean.
void set_progress_line(std::size_t length);

// For a last-resort handler (std::terminate): removes an armed file and
// empties an output being rewritten, and erases the progress line, without
// waiting for anything.
void clean_up_now();

}  // namespace gridsift::interruption
