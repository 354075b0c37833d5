#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <thread>

#ifndef GRIDSIFT_VERSION
#error "GRIDSIFT_VERSION must be defined (CMake passes the project version)"
#endif

namespace gridsift {
namespace {

const OptionRule* find_rule(const std::vector<OptionRule>& rules, std::string_view name) {
  const auto found = std::find_if(rules.begin(), rules.end(),
                                  [&](const OptionRule& rule) { return rule.name == name; });
  return found == rules.end() ? nullptr : &*found;
}

// The largest count an option takes.
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

// --help's column for the options' help lines.
constexpr std::size_t kHelpColumn = 24;

unsigned hardware_threads() {
  // 0 means the count is not known; one thread always runs.
  return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace

std::string parse_arguments(const std::vector<std::string>& args,
                            const std::vector<OptionRule>& rules,
                            std::vector<std::string>& positionals) {
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_end || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      positionals.push_back(arg);
      continue;
    }
    if (arg.size() == 2) {
      options_end = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string_view name = std::string_view(arg).substr(2, equals - 2);
    const OptionRule* const rule = find_rule(rules, name);
    const std::string shown = "--" + std::string(name);
    if (rule == nullptr) return "ERROR: unknown option " + shown;
    std::string_view value;
    if (rule->value_name.empty()) {
      if (equals != std::string::npos) return "ERROR: option " + shown + " takes no value";
    } else if (equals != std::string::npos) {
      value = std::string_view(arg).substr(equals + 1);
    } else if (rule->value_optional) {
      // No value: the next argument is not this option's.
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return "ERROR: missing value for " + shown;
    }
    if (!rule->apply(value)) {
      return "ERROR: wrong value " + std::string(value) + " for " + shown + ", must be " +
             std::string(rule->accepted);
    }
  }
  return std::string();
}

bool parse_positive(std::string_view text, unsigned max, unsigned& value) {
  unsigned parsed = 0;
  const char* const last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, parsed);
  // from_chars takes a leading minus for signed types only, so "-1" fails here.
  if (text.empty() || error != std::errc() || end != last) return false;
  if (parsed < 1 || parsed > max) return false;
  value = parsed;
  return true;
}

bool parse_count(std::string_view text, std::uint64_t max, std::uint64_t& value) {
  std::uint64_t parsed = 0;
  const char* const last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, parsed);
  if (text.empty() || error != std::errc() || end != last || parsed > max) return false;
  value = parsed;
  return true;
}

std::vector<OptionRule> gridsift_options(Options& options) {
  return {
      {"help", "", "", "print this help and exit (so does -h alone)",
       [&options](std::string_view) {
         options.help = true;
         return true;
       }},
      {"version", "", "", "print the version and exit (so does -V alone)",
       [&options](std::string_view) {
         options.version = true;
         return true;
       }},
      {"precision", "N", "1 to 17 or round-trip",
       "significant digits of the reals written: 1 to 17\n"
       "(default 6), or round-trip: the fewest that read\n"
       "back as exactly the same value",
       [&options](std::string_view value) {
         if (value == "round-trip") {
           options.real_format = RealFormat{17, true};
           options.precision_given = true;
           return true;
         }
         unsigned digits = 0;
         if (!parse_positive(value, 17, digits)) return false;
         options.real_format = RealFormat{static_cast<int>(digits), false};
         options.precision_given = true;
         return true;
       }},
      {"decimals", "N", "0 to 17",
       "write the reals in fixed notation with N digits\n"
       "after the point, 0 to 17, as printf's %.Nf;\n"
       "projected coordinates (metres) need it, or\n"
       "--precision round-trip, to keep their digits",
       [&options](std::string_view value) {
         std::uint64_t decimals = 0;
         if (!parse_count(value, kMaxDecimals, decimals)) return false;
         options.real_format = RealFormat{static_cast<int>(decimals), false, true};
         options.decimals_given = true;
         return true;
       }},
      {"check", "", "",
       "only read and check the whole input: a regular\n"
       "grid (every column its place in its row, the\n"
       "last row complete) exits with 0 and a summary;\n"
       "no step, no output",
       [&options](std::string_view) {
         options.check = true;
         return true;
       }},
      {"stats", "json", "json",
       "after the run, a summary on standard error:\n"
       "points, row width, rows, kept points, bytes,\n"
       "time; =json: one JSON object on one line",
       [&options](std::string_view value) {
         if (value.empty()) {
           options.stats = Options::Stats::human;
         } else if (value == "json") {
           options.stats = Options::Stats::json;
         } else {
           return false;
         }
         return true;
       },
       true},
      {"row-step", "N", "a positive integer", "keep every N-th row (default: the step)",
       [&options](std::string_view value) {
         return parse_count(value, kMaxCount, options.row_step) && options.row_step >= 1;
       }},
      {"column-step", "N", "a positive integer",
       "keep every N-th point of a kept row (default:\n"
       "the step)",
       [&options](std::string_view value) {
         return parse_count(value, kMaxCount, options.column_step) && options.column_step >= 1;
       }},
      {"keep-edges", "", "",
       "also keep the last point of every kept row and\n"
       "the last complete row, so that the thinned grid\n"
       "covers the whole area",
       [&options](std::string_view) {
         options.keep_edges = true;
         return true;
       }},
      {"skip-lines", "N", "0 or a positive integer",
       "pass over the first N lines (a header)\n"
       "unexamined; line numbers still count them",
       [&options](std::string_view value) {
         return parse_count(value, kMaxCount, options.skip_lines);
       }},
      {"threads", "N", "a positive integer",
       "threads to work on, this one included, at least 1\n"
       "(default: as many as the machine runs at once);\n"
       "never more than twice what the machine runs at once",
       [&options](std::string_view value) {
         return parse_positive(value, std::numeric_limits<unsigned>::max(), options.threads);
       }},
      {"compress", "FORMAT", "gzip, zstd or xz",
       "compress the output with gzip, zstd or xz; without\n"
       "it an output named .gz, .zst or .xz is compressed\n"
       "and any other (standard output too) is not",
       [&options](std::string_view value) {
         for (const Compression format : {Compression::gzip, Compression::zstd, Compression::xz}) {
           if (value == name_of(format)) {
             options.compress = format;
             return true;
           }
         }
         return false;
       }},
      {"compress-level", "N", "0 to 19",
       "the compression level: gzip 1 to 9 (default 6),\n"
       "zstd 1 to 19 (default 3), xz 0 to 9 (default 6)",
       [&options](std::string_view value) {
         std::uint64_t level = 0;
         if (!parse_count(value, 19, level)) return false;
         options.compress_level = static_cast<int>(level);
         return true;
       }},
      {"sync", "", "",
       "flush the output to the disk before it replaces\n"
       "the old one, so that even a power failure leaves\n"
       "the old output or the complete new one",
       [&options](std::string_view) {
         options.sync = true;
         return true;
       }},
  };
}

std::string parse_command_line(const std::vector<std::string>& args, Options& options) {
  options.threads = hardware_threads();
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "-V")) {
    (args[0] == "-h" ? options.help : options.version) = true;
    return std::string();
  }
#ifdef _WIN32
  // Windows programs answer a lone /? with their help; elsewhere it is a path.
  if (args.size() == 1 && args[0] == "/?") {
    options.help = true;
    return std::string();
  }
#endif
  std::string error = parse_arguments(args, gridsift_options(options), options.positionals);
  if (error.empty() && options.precision_given && options.decimals_given) {
    error = "ERROR: --decimals and --precision exclude each other";
  }
  return error;
}

std::string help_text() {
  std::string text =
      "gridsift thins a regular grid of ground control points: it reads a GCP file\n"
      "(one point per line: column row third fourth), keeps every step-th point of\n"
      "every step-th grid row and writes the kept points in the same form.\n"
      "\n"
      "Usage: gridsift [options] input.gcp step [output.gcp]\n"
      "       gridsift --check [options] input.gcp\n"
      "\n"
      "  input.gcp             the GCP file to read\n"
      "  step                  keep every step-th row and point; greater than 1\n"
      "  output.gcp            the file to write; without it input.gcp_step,\n"
      "                        both as typed; - writes standard output, and\n"
      "                        the messages then go to standard error\n"
      "\n"
      "Options (--name VALUE or --name=VALUE, anywhere; after -- none):\n";
  Options unused;
  for (const OptionRule& rule : gridsift_options(unused)) {
    if (rule.help.empty()) continue;
    std::string head = "  --" + std::string(rule.name);
    if (rule.value_optional) {
      head += "[=" + std::string(rule.value_name) + "]";
    } else if (!rule.value_name.empty()) {
      head += " " + std::string(rule.value_name);
    }
    head.resize(std::max(kHelpColumn, head.size() + 1), ' ');
    // A help text may run over several lines; each goes to the same column.
    std::size_t start = 0;
    for (std::size_t end = 0; end != std::string_view::npos; start = end + 1) {
      end = rule.help.find('\n', start);
      text += head;
      text += rule.help.substr(start, end - start);
      text += '\n';
      head.assign(kHelpColumn, ' ');
    }
  }
  text +=
      "\n"
      "Exit statuses:\n"
      "  0  the run completed (or --help, --version)\n"
      "  1  wrong arguments: too few, a step not greater than 1, a wrong option\n"
      "  3  the input cannot be read\n"
      "  4  the output cannot be written, or is the input\n"
      "  5  a line of the input does not parse\n"
      "  6  the input is too large\n"
      "  7  --check: the grid is not regular\n"
      "An error is one line on standard output; when the system says why a file\n"
      "failed, or what is wrong with a line, \"gridsift: PATH...\" follows on\n"
      "standard error.\n"
      "\n"
      "Projected coordinates (metres) need --decimals N or --precision round-trip:\n"
      "six significant digits write 5398755.25 as 5.39876e+06, 4.75 m off.\n";
  return text;
}

std::string version_text() {
  return "gridsift " GRIDSIFT_VERSION "\n";
}

}  // namespace gridsift
