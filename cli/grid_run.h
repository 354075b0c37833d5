// One grid's run of a checked request (a thinning or a check): open the
// input and the output, thin (or check) the grid, put the output in place and
// report. The run of one grid (cli/run.cpp) and the run of many
// (cli/many_grids.cpp) both end here.
#pragma once

#include <iosfwd>

#include "cli/progress.h"
#include "cli/request.h"

namespace gridsift {

// Runs `request` (mode thin or check) and returns its exit status; messages
// and reasons as run() (cli/run.h) writes them. The run shows how far it has
// come on `diagnostics` when `show_progress`, or counts its bytes on
// `shared_progress` when that is not null. Every failure, an exception among
// them, ends this grid's run only: its temporary file removed, its message
// written, its status returned.
int run_grid(const Request& request, std::ostream& messages, std::ostream& diagnostics,
             bool show_progress, ProgressMeter* shared_progress = nullptr);

}  // namespace gridsift
