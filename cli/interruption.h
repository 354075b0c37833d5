// What an interruption (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl-C,
// Ctrl-Break, closing the console) or a last-resort failure cleans up before
// the process ends: the temporary file of every output being written (one
// run, or several grids thinned at once), and, after a last-resort failure
// while an output is being rewritten in place, that output, which is emptied
// rather than left as a shorter file that reads as a valid grid. An
// interruption waits for an in-place copy to end, as for a rename.
//
// Each such file has a slot of its own, whose state is lock-free so that a
// signal handler, which may interrupt any thread at any moment, and the
// thread that creates, renames or removes the file never both act on it. The
// thread doing such work holds its slot "busy"; an interruption that arrives
// meanwhile waits (Windows, whose handler runs on a thread of its own) or is
// kept pending and acted on by the last thread to leave its busy time (POSIX,
// whose handler runs on whichever thread it interrupts). Once an interruption
// is pending, no new file is published: the thread asking waits for the end.
// Once the run's last output is in place (a rename or an in-place copy has
// returned), an interruption no longer ends the run: its status says what
// is on the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "system/system.h"

namespace gridsift::interruption {

using system::kNoHandle;
using system::NativeHandle;

// A published file's place in the cleanup state; kNoSlot for none.
using Slot = int;
constexpr Slot kNoSlot = -1;

// How many files can be published at once: the most outputs a process
// writes at the same time.
constexpr int kSlots = 64;

// Installs the handlers once per process. A signal ignored when the process
// started (nohup, a background job) stays ignored.
void install_handlers();

// Takes a free slot for `file`, which is about to be created: the caller
// holds it busy until leave_busy(). kNoSlot when the path does not fit or
// every slot is taken; the file is then not cleaned up. When an interruption
// is pending, the process is ending: this call then never returns.
Slot publish(const std::filesystem::path& file);

// Ends the caller's busy time on `slot`: `armed` when the published file
// exists and an interruption must remove it, otherwise idle (the slot is
// free again). An interruption that arrived meanwhile now cleans up and,
// when no other slot is busy, ends the process (this call then never
// returns).
void leave_busy(Slot slot, bool armed);

// Ends the caller's busy time on `slot`, whose new output is now in place,
// complete, and is the last the run writes: the slot is free again, and from
// now on an interruption (one that arrived meanwhile too) no longer ends the
// process, so that the run ends as completed, as what is on the disk says.
// The next publish() ends that.
void completed(Slot slot);

// Takes an armed slot back to busy, before the caller renames, removes or
// copies the file. When an interruption has taken it over (removed the
// file), the process ends by that interruption, also when another output
// completed the run meanwhile: this call then never returns.
void reclaim(Slot slot);

// While an output is rewritten in place from the file of `slot`, held busy
// for the whole copy: a last-resort failure (clean_up_now) empties `output`
// (truncates it to 0 bytes), and an interruption waits for the copy's end,
// however long it takes (where the handler waits on a thread of its own,
// other busy times are waited for up to two seconds). kNoHandle ends that.
// Call it while holding the slot busy.
void empty_on_interruption(Slot slot, NativeHandle output);

// The length of the progress line now drawn on standard error, 0 when none
// is: an interruption, or a last-resort failure, erases it before the
// process ends, so that the terminal is left clean.
void set_progress_line(std::size_t length);

// For a last-resort handler (std::terminate): removes every armed file,
// empties every output being rewritten and erases the progress line,
// without waiting for anything.
void clean_up_now();

}  // namespace gridsift::interruption
