// Writes the surfaces that list gridsift's options and exit statuses, from
// the table that parses them (cli/options.h, cli/exit_status.h): the manual
// page's OPTIONS and EXIT STATUS entries and the bash, zsh and fish
// completions. Each comes from a hand-written template whose marker line,
// "{options}" or "{exit statuses}" among other text, the generated lines
// replace, each indented as the marker line is.
//
//   gridsift_surfaces KIND TEMPLATE OUTPUT [KIND TEMPLATE OUTPUT]...
//
// KIND is manual, bash, zsh or fish. Files are read and written byte for
// byte (LF line ends on every system); a template without one of its kind's
// markers is an error, so that no surface silently loses the table.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "cli/options.h"

namespace gridsift {
namespace {

// The options the surfaces show: those --help lists.
std::vector<OptionRule> shown_options() {
  static Options unused;
  std::vector<OptionRule> shown;
  std::vector<OptionRule> rules = gridsift_options(unused);
  for (OptionRule& rule : rules) {
    if (!rule.help.empty()) shown.push_back(std::move(rule));
  }
  return shown;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string result;
  for (std::size_t start = 0;;) {
    const std::size_t found = text.find(from, start);
    result += text.substr(start, found - start);
    if (found == std::string_view::npos) return result;
    result += to;
    start = found + from.size();
  }
}

// roff writes a dash of an option as "\-".
std::string roff_option(std::string_view name) {
  return "\\-\\-" + replace_all(name, "-", "\\-");
}

// Text inside a shell's single quotes.
std::string single_quoted(std::string_view text) {
  return "'" + replace_all(text, "'", "'\\''") + "'";
}

std::string manual_options() {
  std::string text;
  for (const OptionRule& rule : shown_options()) {
    text += ".TP\n";
    if (rule.value_name.empty() || rule.value_optional) {
      text += ".B " + roff_option(rule.name) + "\n";
    } else {
      text += ".BI " + roff_option(rule.name) + " \" " + std::string(rule.value_name) + "\"\n";
    }
    text += rule.manual;
  }
  return text;
}

std::string manual_exit_statuses() {
  std::string text;
  for (const ExitStatusRow& row : exit_status_table()) {
    text += ".TP\n.B " + std::to_string(row.status) + "\n" + std::string(row.manual);
  }
  return text;
}

// One word per option, as the bash completion's table reads it: "--name" for
// a flag, "--name=VALUES" for an option with a value, "--name[=VALUES]" for
// an optional one; "<folder>" as the values of a folder; a short form, "-o=",
// a word of its own.
std::string bash_options() {
  std::string text;
  for (const OptionRule& rule : shown_options()) {
    const std::string values = rule.takes_folder ? "<folder>" : std::string(rule.values);
    std::string entry = "--" + std::string(rule.name);
    if (rule.value_optional) {
      entry += "[=" + values + "]";
    } else if (!rule.value_name.empty()) {
      entry += "=" + values;
    }
    text += single_quoted(entry) + "\n";
    if (rule.short_name != 0) {
      text += single_quoted(std::string("-") + rule.short_name + "=" + values) + "\n";
    }
  }
  return text;
}

// Text inside zsh's _arguments brackets or between its colons.
std::string zsh_escaped(std::string_view text) {
  std::string result;
  for (const char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') result += '\\';
    result += c;
  }
  return result;
}

// One _arguments specification per option.
std::string zsh_options() {
  std::string text;
  for (const OptionRule& rule : shown_options()) {
    std::string excluded;
    if (rule.excludes == "*") {
      excluded = "- *";
    } else if (!rule.excludes.empty()) {
      excluded = "--" + replace_all(rule.excludes, " ", " --");
    }
    std::string value;
    if (!rule.value_name.empty()) {
      value = (rule.value_optional ? "::" : ":") + zsh_escaped(rule.accepted) + ":";
      if (rule.takes_folder) {
        value += "_files -/";
      } else {
        value += rule.values.empty() ? " " : "(" + std::string(rule.values) + ")";
      }
    }
    const std::string brief = "[" + zsh_escaped(rule.brief) + "]";
    // The long and the short form exclude each other.
    const std::string short_form =
        rule.short_name != 0 ? std::string("-") + rule.short_name : std::string();
    std::string spec = excluded.empty() && short_form.empty()
                           ? std::string()
                           : "(" + excluded + (excluded.empty() || short_form.empty() ? "" : " ") +
                                 short_form + ")";
    spec += "--" + std::string(rule.name);
    if (rule.value_optional) {
      spec += "=-";
    } else if (!rule.value_name.empty()) {
      spec += "=";
    }
    text += single_quoted(spec + brief + value) + "\n";
    if (!short_form.empty()) {
      const std::string long_form = "--" + std::string(rule.name);
      text += single_quoted("(" + excluded + (excluded.empty() ? "" : " ") + long_form + ")" +
                            short_form + "+" + brief + value) +
              "\n";
    }
  }
  return text;
}

// One `complete` command per option: -x for a value the user must give, -f
// for an optional one (no file names), -a for the values to offer.
std::string fish_options() {
  std::string text;
  for (const OptionRule& rule : shown_options()) {
    std::string line = "complete -c gridsift -l " + std::string(rule.name);
    if (rule.short_name != 0) line += std::string(" -s ") + rule.short_name;
    if (rule.value_optional) {
      line += " -f";
    } else if (!rule.value_name.empty()) {
      line += " -x";
    }
    if (rule.takes_folder) {
      line += " -a '(__fish_complete_directories)'";
    } else if (!rule.values.empty()) {
      line += " -a " + single_quoted(rule.values);
    }
    std::string brief(rule.brief);
    if (!brief.empty()) brief[0] = static_cast<char>(std::toupper(brief[0]));
    line += " -d " + replace_all(single_quoted(brief), "'\\''", "\\'");
    text += line + "\n";
  }
  return text;
}

// A marker and what replaces its line.
struct Section {
  std::string_view marker;
  std::string lines;
};

std::vector<Section> sections_of(std::string_view kind) {
  if (kind == "manual") {
    return {{"{options}", manual_options()}, {"{exit statuses}", manual_exit_statuses()}};
  }
  if (kind == "bash") return {{"{options}", bash_options()}};
  if (kind == "zsh") return {{"{options}", zsh_options()}};
  if (kind == "fish") return {{"{options}", fish_options()}};
  return {};
}

bool generate(std::string_view kind, const std::string& template_path,
              const std::string& output_path) {
  const std::vector<Section> sections = sections_of(kind);
  if (sections.empty()) {
    std::cerr << "gridsift_surfaces: unknown kind " << kind << "\n";
    return false;
  }
  std::ifstream in(template_path, std::ios::binary);
  if (!in) {
    std::cerr << "gridsift_surfaces: cannot read " << template_path << "\n";
    return false;
  }
  std::string text;
  std::vector<bool> found(sections.size(), false);
  for (std::string line; std::getline(in, line);) {
    bool replaced = false;
    for (std::size_t i = 0; i < sections.size() && !replaced; ++i) {
      if (line.find(sections[i].marker) == std::string::npos) continue;
      const std::string indent = line.substr(0, line.find_first_not_of(" \t"));
      std::istringstream generated(sections[i].lines);
      for (std::string out; std::getline(generated, out);) text += indent + out + "\n";
      found[i] = replaced = true;
    }
    if (!replaced) text += line + "\n";
  }
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (!found[i]) {
      std::cerr << "gridsift_surfaces: " << template_path << " has no line with "
                << sections[i].marker << "\n";
      return false;
    }
  }
  std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "gridsift_surfaces: cannot write " << output_path << "\n";
    std::remove(output_path.c_str());
    return false;
  }
  return true;
}

}  // namespace
}  // namespace gridsift

int main(int argc, char** argv) {
  if (argc < 4 || (argc - 1) % 3 != 0) {
    std::cerr << "Usage: gridsift_surfaces KIND TEMPLATE OUTPUT [KIND TEMPLATE OUTPUT]...\n";
    return 1;
  }
  for (int i = 1; i < argc; i += 3) {
    if (!gridsift::generate(argv[i], argv[i + 1], argv[i + 2])) return 1;
  }
  return 0;
}
