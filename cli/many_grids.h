// Many grids in one call: gridsift --step N [options] [-o DIR] FILE...
// Each grid is a run of its own (its own temporary file and rename, its own
// message and status); a failing grid does not stop the others.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "cli/request.h"

namespace gridsift {

// The form's usage line, as --help shows it and messages name it.
constexpr std::string_view kManyGridsUsage = "gridsift --step N [options] [-o DIR] FILE...";

// The output of the grid `input_text` (as typed): in `output_dir` when it is
// not empty (the input's file name only), otherwise beside the input;
// `suffix` goes after the name, before an ending that names a compression
// gridsift writes (grid.gcp.gz and _4 give grid.gcp_4.gz); an ending it does
// not write goes (grid.gcp.bz2 gives grid.gcp_4, plain text).
std::string grid_output_path(const std::string& input_text, const std::string& output_dir,
                             const std::string& suffix);

// The ending of `name` that names its compression (".gz", ".zst", ".xz",
// ".bz2"), or an empty view.
std::string_view compression_ending(std::string_view name);

// Runs request.grids (mode grids, cli/request.h), each a thinning with the
// request's settings: refuses two grids whose outputs meet (the same output,
// or one grid's output another's input) before any file is written; runs
// small grids several at once on one thread each and large ones one after
// the other on every thread; ends, when some failed, with one line per
// failed grid and the count on `messages`. Returns the first failed grid's
// status (in the order given), or 0.
int run_many_grids(const Request& request, std::ostream& messages, std::ostream& diagnostics,
                   bool show_progress);

}  // namespace gridsift
