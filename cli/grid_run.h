// One grid's run once the command line has been read and checked: open the
// input and the output, thin (or check) the grid, put the output in place and
// report. The run of one grid (cli/run.cpp) and the run of many
// (cli/many_grids.cpp) both end here.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "cli/options.h"
#include "cli/progress.h"

namespace gridsift {

struct GridRun {
  std::string input;  // as typed; "-": standard input
  std::string step;   // as typed; empty for --check
  std::int32_t step_value = 2;
  std::string output;    // as typed or derived; "-": standard output; empty for --check
  unsigned threads = 1;  // the threads the data path works on, at least 1
  // Where the run shows how far it has come: its own progress line on
  // `terminal` (null: none), or a meter shared with other runs.
  std::ostream* terminal = nullptr;
  ProgressMeter* shared_progress = nullptr;
};

// Runs `grid` with `options` (every other setting) and returns its exit
// status; messages and reasons as run() (cli/run.h) writes them. Every
// failure, an exception among them, ends this grid's run only: its temporary
// file removed, its message written, its status returned.
int run_grid(const Options& options, const GridRun& grid, std::ostream& messages,
             std::ostream& diagnostics);

// The threads a run works on when `asked` for: never more than twice what
// the machine runs at once.
unsigned worker_threads(unsigned asked);

}  // namespace gridsift
