// The command line: long options (--name VALUE or --name=VALUE) anywhere among
// the positional arguments, until a lone "--".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "compression/compression.h"
#include "pointfile/format.h"
#include "thinning/thinning.h"

namespace gridsift {

// One long option: how it is parsed, and everything every surface that
// lists the options says about it (--help, the manual page's OPTIONS, the
// bash, zsh and fish completions, which the build generates from this
// table). A flag has no value_name; an option with a value takes it from
// "=VALUE" or, without one, from the next argument, whatever that is.
struct OptionRule {
  std::string_view name;        // without the leading "--"
  std::string_view value_name;  // how --help shows the value ("N"); empty for a flag
  std::string_view accepted;    // the values it takes, for the message on a wrong one
  // The values a completion offers, separated by spaces; empty: the user's own.
  std::string_view values;
  // Its description in a completion's menu: a few words, lower case.
  std::string_view brief;
  std::string_view help;  // its lines in --help; empty keeps it off every surface
  // Its description in the manual page: roff text that follows the option's
  // heading (".TP" and ".B --name" or ".BI --name N"), ending in a line end.
  std::string_view manual;
  // Takes the value (empty for a flag); false when the value is not accepted.
  std::function<bool(std::string_view value)> apply;
  // The value is optional and comes only as "=VALUE"; without it, apply gets
  // an empty value and the next argument stays where it is.
  bool value_optional = false;
  // The options it cannot be given with, by name, separated by spaces; "*":
  // it ends the run at once, whatever else is given (--help).
  std::string_view excludes = {};
  // The letter of its one-dash short form ("-o VALUE", the value always the
  // next argument), 0 for none.
  char short_name = 0;
  // Its value is a folder, which completions offer.
  bool takes_folder = false;
};

// Splits `args` into options, which it hands to their rules' apply in the
// order given, and positional arguments, which it appends to `positionals`
// unchanged. An argument is an option when it starts with "--", or is a
// dash and a rule's short_name (taking the next argument as its value), and
// comes before a lone "--" (which is dropped); every other argument, "-" and
// "-3" among them, is positional. Returns an empty string on success, otherwise
// the one line (without line end) saying what is wrong, and stops there:
//   ERROR: unknown option --NAME
//   ERROR: missing value for --NAME
//   ERROR: wrong value VALUE for --NAME, must be ACCEPTED
//   ERROR: option --NAME takes no value
std::string parse_arguments(const std::vector<std::string>& args,
                            const std::vector<OptionRule>& rules,
                            std::vector<std::string>& positionals);

// Converts `text` made of decimal digits only (no sign, no white space) to a
// value from 1 to `max`; false for anything else, 0 and overflow among them.
bool parse_positive(std::string_view text, unsigned max, unsigned& value);

// As parse_positive, for a value from 0 to `max`.
bool parse_count(std::string_view text, std::uint64_t max, std::uint64_t& value);

// Converts `text` made of decimal digits only to a value of at least
// `least`; a value beyond the 64-bit range is the largest 64-bit value, so
// that any integer that large is taken (a step, a line count or a thread
// count that large all mean the same as the largest one).
bool parse_at_least(std::string_view text, std::uint64_t least, std::uint64_t& value);

// Converts a size in bytes, `text`: decimal digits, then optionally K, M, G
// or T (or k, m, g, t), alone or followed by iB, for as many KiB, MiB, GiB
// or TiB (256M, 1GiB, 1048576); false for anything else, 0 and sizes beyond
// the 64-bit range among them.
bool parse_size(std::string_view text, std::uint64_t& bytes);

// What the gridsift command line asks for.
struct Options {
  std::vector<std::string> positionals;  // input, step, output: checked by the run
  bool help = false;                     // --help, or -h as the only argument
  bool version = false;                  // --version, or -V as the only argument
  RealFormat real_format;                // --precision or --decimals
  unsigned threads = 0;                  // --threads; 0: the machine's (ThinSettings)
  std::uint64_t row_step = 0;            // --row-step; 0: the positional step
  std::uint64_t column_step = 0;         // --column-step; 0: the positional step
  std::uint64_t skip_lines = 0;          // --skip-lines
  bool keep_edges = false;               // --keep-edges
  bool check = false;                    // --check
  enum class Stats { none, human, json } stats = Stats::none;  // --stats[=json]
  bool sync = false;                // --sync: the output on the disk before it replaces
  bool verbatim = false;            // --verbatim
  PointForm form = PointForm::gcp;  // --format
  std::uint64_t header_lines = 0;   // --header
  AxisWindow rows{};                // --rows
  AxisWindow columns{};             // --columns
  std::string rows_text;            // --rows and --columns as typed, for the warning
  std::string columns_text;
  // The many-grids form (cli/many_grids.h): every positional is a grid.
  std::string step;        // --step, as typed; empty: the positional form
  std::string output_dir;  // --output-dir or -o; empty: each output beside its input
  std::string suffix;      // --suffix
  bool suffix_given = false;
  // --compress: the output's compression whatever its name; none: by the name.
  Compression compress = Compression::none;
  int compress_level = -1;     // --compress-level; -1: the format's own default
  bool reals_given = false;    // --precision or --decimals given
  bool quiet = false;          // --quiet, -q: no warnings or notes
  bool strict = false;         // --strict
  bool lenient = false;        // --lenient
  std::string srs;             // --srs, as typed
  std::uint32_t z_field = 0;   // --z-field; 0: none
  std::uint32_t id_field = 0;  // --id-field; 0: none
  // --memory-limit: what decoding compressed input may take (compression.h).
  std::uint64_t memory_limit = kDefaultDecodingMemory;
  std::string unknown_option;  // the name of an unknown option, without "--"
  // With a wrong option value, what was probably meant (a window's bounds
  // the other way round), a line without "gridsift: "; empty: nothing to tell.
  std::string hint;
  // --step's value came as the next argument (not "--step=N"), where a
  // pattern's expansion may have put a file's name.
  bool step_value_apart = false;
};

// Reads a window FROM:TO (either bound may be left out) into `window`;
// false for anything else.
bool parse_window(std::string_view text, AxisWindow& window);

// The name --format takes for `form`, and the extension the default output
// name gets for it (none for gcp).
std::string_view form_name(PointForm form);
std::string_view form_extension(PointForm form);

// The options gridsift knows, writing into `options`, in the order --help
// lists them.
std::vector<OptionRule> gridsift_options(Options& options);

// Parses the gridsift command line into `options`. A lone -h or -V asks for help or the
// version like --help and --version, and on Windows a lone /? for help; among
// other arguments they are positional. -q, anywhere before a lone "--", is
// --quiet; an unknown option's name goes to options.unknown_option. Returns
// an empty string or, for an
// unknown option, a wrong or missing value, or two options that exclude each
// other (see OptionRule::excludes), the message line, the names in
// alphabetical order:
//   ERROR: --decimals and --precision exclude each other
// and for --verbatim with a form other than gcp
//   ERROR: --format FORM and --verbatim exclude each other
// Every form but gcp writes the reals round-trip unless --precision or
// --decimals says otherwise; --srs goes with the csv, geojson and aux forms
// only:
//   ERROR: --format FORM and --srs exclude each other
std::string parse_command_line(const std::vector<std::string>& args, Options& options);

// The option whose name is nearest to `name` (an unknown option's, without
// "--"): one that starts with it, or one at most two edits away (a third of
// the name's length for short names, at least one); empty when none is.
std::string nearest_option(std::string_view name);

// What --help prints: what gridsift does, its usage, arguments, options and
// exit statuses; lines end in LF.
std::string help_text();

// What --version prints: "gridsift X.Y.Z" and a line end.
std::string version_text();

}  // namespace gridsift
