// One grid's run of a checked request (a thinning or a check): open the
// input and the output, thin (or check) the grid, put the output in place and
// report. The run of one grid (cli/run.cpp) and the run of many
// (cli/many_grids.cpp) both end here.
#pragma once

#include <atomic>
#include <cstddef>
#include <iosfwd>
#include <string>

#include "cli/progress.h"
#include "cli/request.h"
#include "pointfile/format.h"

namespace gridsift {

// The grids of a run of many that have not yet ended. A grid ends once: as
// its output is about to be committed, or when its run ends without one. The
// grid whose output ends the last completes the run: once that output is in
// place an interruption no longer ends the process, as for a grid run alone
// (interruption::completed); one between grids still does, leaving the
// outputs already in place.
class GridsLeft {
 public:
  explicit GridsLeft(std::size_t grids) : left_(grids) {}

  // One grid's end, called at most once per grid: true when it was the last.
  bool end_one() { return left_.fetch_sub(1) == 1; }

 private:
  std::atomic<std::size_t> left_;
};

// One grid of a run of many, to be ended once.
class GridEnd {
 public:
  explicit GridEnd(GridsLeft& left) : left_(left) {}

  // Ends the grid unless it has ended: true when that completed the run.
  bool end() {
    if (ended_) return false;
    ended_ = true;
    return left_.end_one();
  }

  // The kept values the default digits rounded: summed over the grids into
  // one note at the end instead of a note per grid.
  RoundingTally rounding;

 private:
  GridsLeft& left_;
  bool ended_ = false;
};

// Runs `request` (mode thin or check) and returns its exit status; messages
// and reasons as run() (cli/run.h) writes them. The run shows how far it has
// come on `diagnostics` when `show_progress`, or counts its bytes on
// `shared_progress` when that is not null. One of many grids ends `grid_end`
// just before its output is committed. Every failure, an exception among
// them, ends this grid's run only: its temporary file removed, its message
// written, its status returned.
// The note for kept reals the default six significant digits rounded, a
// line without "gridsift: " and line end; `grids`: the number of grids
// whose values it sums (0: one grid run alone, not named).
std::string rounding_note(const RoundingTally& rounding, std::size_t grids = 0);

int run_grid(const Request& request, std::ostream& messages, std::ostream& diagnostics,
             bool show_progress, ProgressMeter* shared_progress = nullptr,
             GridEnd* grid_end = nullptr);

}  // namespace gridsift
