#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <thread>

namespace gridsift {
namespace {

const OptionSpec* find_spec(const std::vector<OptionSpec>& specs, std::string_view name) {
  const auto found = std::find_if(specs.begin(), specs.end(),
                                  [&](const OptionSpec& spec) { return spec.name == name; });
  return found == specs.end() ? nullptr : &*found;
}

unsigned hardware_threads() {
  // 0 means the count is not known; one thread always runs.
  return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace

std::string parse_arguments(const std::vector<std::string>& args,
                            const std::vector<OptionSpec>& specs,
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
    const OptionSpec* const spec = find_spec(specs, name);
    const std::string shown = "--" + std::string(name);
    if (spec == nullptr) return "ERROR: unknown option " + shown;
    std::string_view value;
    if (spec->value_name.empty()) {
      if (equals != std::string::npos) return "ERROR: option " + shown + " takes no value";
    } else if (equals != std::string::npos) {
      value = std::string_view(arg).substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return "ERROR: missing value for " + shown;
    }
    if (!spec->apply(value)) {
      return "ERROR: wrong value " + std::string(value) + " for " + shown + ", must be " +
             std::string(spec->accepted);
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

std::vector<OptionSpec> gridsift_options(Options& options) {
  return {
      // Taken and checked now, so that scripts may pass it; listed once the
      // loader reads with more than one thread.
      {"threads", "N", "a positive integer", "",
       [&options](std::string_view value) {
         return parse_positive(value, std::numeric_limits<unsigned>::max(), options.threads);
       }},
  };
}

std::string parse_command_line(const std::vector<std::string>& args, Options& options) {
  options.threads = hardware_threads();
  return parse_arguments(args, gridsift_options(options), options.positionals);
}

}  // namespace gridsift
