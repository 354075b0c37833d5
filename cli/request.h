// What a command line asks for, checked: parse_request turns the arguments
// (options and positionals, cli/options.h) into a Request whose every field
// the run can use as it is, or into the one message that says why not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "pipeline/pipeline.h"

namespace gridsift {

// The argument that names standard input as the input, or standard output as
// the output.
inline constexpr std::string_view kStandardStream = "-";

struct Request {
  enum class Mode { help, version, check, thin, grids };
  Mode mode = Mode::thin;
  std::string input;   // as typed; "-": standard input (check and thin)
  std::string step;    // as typed (thin)
  std::string output;  // as typed or defaulted (thin); "-": standard output
  // The steps (the step, or --row-step and --column-step), the lines to pass
  // over, the threads asked for, the form of the reals, --keep-edges and, for
  // a check, check_only.
  ThinSettings settings;
  Options::Stats stats = Options::Stats::none;
  bool sync = false;  // --sync
  // The output's form as the summary names it: gcp, csv, geojson, gdal or
  // verbatim.
  std::string format = "gcp";
  // The window as typed ("--rows A:B --columns C:D"); empty: the whole grid.
  std::string window;
  // --header's lines that the form leaves out (csv, geojson); 0: none.
  std::uint64_t header_left_out = 0;
  // The many-grids form (grids; cli/many_grids.h): the grids as typed, each
  // thinned with `step` into `output_dir` (empty: beside it) as its name and
  // `suffix`.
  std::vector<std::string> grids;
  std::string output_dir;
  std::string suffix;
  // --compress (none: by the output's name) and --compress-level (-1: the
  // format's default), as given.
  Compression compress_asked = Compression::none;
  int level_asked = -1;
  // What settle_compression made of them for `output`: the output's
  // compression and its level, within the format's range.
  Compression compression = Compression::none;
  int compression_level = 0;
  bool quiet = false;  // --quiet: no warnings or notes
  // --lenient: an empty result replaces an output with lines in it.
  bool lenient = false;
  // --memory-limit: what decoding a compressed input may take.
  std::uint64_t memory_limit = kDefaultDecodingMemory;
  // What the arguments say that was read otherwise than typed: one line
  // each, without "gridsift: " and line end.
  std::vector<std::string> warnings;

  bool reads_standard_input() const { return input == kStandardStream; }
  bool writes_standard_output() const { return output == kStandardStream; }
};

// A parsed command line: the request, or the message line (without line end)
// for arguments that make none, whose exit status is kExitBadArguments.
struct ParsedRequest {
  Request request;
  std::string error;  // empty: `request` is valid
  // With an error, what was probably meant, a line for standard error
  // without "gridsift: " and line end; empty when nothing can be told.
  std::string hint;
  // Messages go to standard error, since the points go to standard output
  // ("-", or a path that names the file standard output is open on): known
  // even when the arguments are wrong, from the third positional.
  bool messages_on_standard_error = false;
};

// Reads the arguments after the program name. Besides the option messages
// (parse_command_line), the errors are
//   Usage: gridsift input.gcp step [output.gcp]
//   ERROR: wrong step STEP, must be greater than 1
//   ERROR: --check takes the input file only, no step or output
//   ERROR: --output-dir, -o and --suffix need --step N
// and those of settle_compression.
// A thinning needs the input and the step, and the output too when the input
// is standard input; further positionals are ignored, with a warning. A step
// with characters after its number is read as the number, with a warning,
// unless it names an existing file or folder: a pattern such as 20*.gcp that
// expanded to several files put one there, and it is a wrong step. The
// hints: the nearest option to an unknown one, the file a step names (and
// the many-grids form), standard input without an output. With --step every
// positional is a grid (at least one, never "-"):
//   Usage: gridsift --step N [options] [-o DIR] FILE...
//   ERROR: --step reads named files, not - (standard input)
// and one grid without an output folder is a thinning into its name and the
// suffix.
// How several files are thinned in one run, named by the hint on a step
// that names a file.
inline constexpr std::string_view kManyFilesForm = "gridsift --step N [-o DIR] FILE...";
ParsedRequest parse_request(const std::vector<std::string>& arguments);

// Sets the compression of `request.output` and its level from the asked
// ones (parse_request does so for a thinning; the many-grids form for each
// grid's output); returns the message when they cannot be had:
//   ERROR: cannot write bzip2 output: name it .gz, .zst or .xz, or write it plain
//   ERROR: this build of gridsift cannot write xz output (a library it lacks)
//   ERROR: --compress-level needs a compressed output (.gz, .zst, .xz or --compress)
//   ERROR: wrong value N for --compress-level, must be LOW to HIGH for FORMAT
std::string settle_compression(Request& request);

// The output path used when none is given: the input and step texts exactly
// as typed, joined by "_" (grid.gcp and 04 give grid.gcp_04); with --format
// other than gcp, the form's extension follows (grid.gcp_04.csv).
std::string default_output_path(const std::string& input_text, const std::string& step_text);

// The characters of `text` that convert_step reads: the white space, sign
// and digits of its number; 0 when it has no digits.
std::size_t step_prefix_length(std::string_view text);

// Converts the step text like atoi: leading white space, an optional sign and
// the decimal digits up to the first other character; no digits give 0.
// Values beyond the 32-bit signed range clamp to its nearest end.
std::int32_t convert_step(std::string_view text);

}  // namespace gridsift
