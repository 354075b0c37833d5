#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "cli/many_grids.h"
#include "system/system.h"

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

// The one text for a value an option does not take, whichever form named it.
std::string wrong_value_message(std::string_view value, std::string_view option,
                                std::string_view accepted) {
  std::string message = "ERROR: wrong value ";
  message.append(value).append(" for ").append(option).append(", must be ").append(accepted);
  return message;
}

// A short form takes a value: a flag has none (-h and -V alone are handled
// apart).
const OptionRule* find_short_rule(const std::vector<OptionRule>& rules, char letter) {
  const auto found = std::find_if(rules.begin(), rules.end(), [&](const OptionRule& rule) {
    return rule.short_name != 0 && rule.short_name == letter && !rule.value_name.empty();
  });
  return found == rules.end() ? nullptr : &*found;
}

// The largest count an option takes.
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

// --help's column for the options' help lines.
constexpr std::size_t kHelpColumn = 24;

// Whether `name` is one of the space-separated `names`.
bool names_in(std::string_view names, std::string_view name) {
  while (!names.empty()) {
    const std::size_t space = names.find(' ');
    if (names.substr(0, space) == name) return true;
    if (space == std::string_view::npos) break;
    names.remove_prefix(space + 1);
  }
  return false;
}

// What is wrong with a window that holds no row or column whatever the grid
// (its end not after its start), as a hint with the window the user likely
// meant; empty for any other window.
std::string window_hint(std::string_view option, std::string_view unit, const AxisWindow& window) {
  if (window.to == AxisWindow::kNoEnd || window.from < window.to) return std::string();
  const std::string from = std::to_string(window.from);
  const std::string to = std::to_string(window.to);
  if (window.from > window.to) {
    return "did you mean --" + std::string(option) + " " + to + ":" + from + "?";
  }
  return "--" + std::string(option) + " " + from + ":" + to + " holds no " + std::string(unit) +
         "; " + std::string(unit) + " " + from + " alone is --" + std::string(option) + " " + from +
         ":" + std::to_string(window.from + 1);
}

}  // namespace

std::string parse_arguments(const std::vector<std::string>& args,
                            const std::vector<OptionRule>& rules,
                            std::vector<std::string>& positionals) {
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const OptionRule* const short_rule =
        options_end || arg.size() != 2 || arg[0] != '-' ? nullptr : find_short_rule(rules, arg[1]);
    if (short_rule != nullptr) {
      if (i + 1 >= args.size()) return "ERROR: missing value for " + arg;
      const std::string& value = args[++i];
      if (!short_rule->apply(value)) {
        return wrong_value_message(value, arg, short_rule->accepted);
      }
      continue;
    }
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
      return wrong_value_message(value, shown, rule->accepted);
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

bool parse_at_least(std::string_view text, std::uint64_t least, std::uint64_t& value) {
  std::uint64_t parsed = 0;
  const char* const last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, parsed);
  if (text.empty() || end != last) return false;
  if (error == std::errc::result_out_of_range) {
    parsed = kMaxCount;
  } else if (error != std::errc()) {
    return false;
  }
  if (parsed < least) return false;
  value = parsed;
  return true;
}

namespace {

// A field after the point's four, from 5 up.
bool parse_field_number(std::string_view text, std::uint32_t& number) {
  unsigned value = 0;
  if (!parse_positive(text, 0x7FFFFFFF, value) || value < 5) return false;
  number = value;
  return true;
}

}  // namespace

bool parse_size(std::string_view text, std::uint64_t& bytes) {
  std::uint64_t number = 0;
  const char* const last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, number);
  if (text.empty() || error != std::errc() || end == text.data() || number == 0) return false;
  std::string_view unit(end, static_cast<std::size_t>(last - end));
  unsigned shift = 0;
  if (!unit.empty()) {
    constexpr std::string_view kUnits = "kmgt";
    const std::size_t found = kUnits.find(static_cast<char>(unit[0] | 0x20));
    if (found == std::string_view::npos) return false;
    shift = 10 * static_cast<unsigned>(found + 1);
    unit.remove_prefix(1);
    if (!unit.empty() && unit != "iB") return false;
  }
  if (number > (std::numeric_limits<std::uint64_t>::max() >> shift)) return false;
  bytes = number << shift;
  return true;
}

std::vector<OptionRule> gridsift_options(Options& options) {
  return {
      {"help", "", "", "", "print the help and exit", "print this help and exit (so does -h alone)",
       R"roff(Print what gridsift does, its usage, options and exit statuses on standard
output, and exit with status 0.
.B \-h
does the same when it is the only argument, and so does
.B /?
on Windows.
)roff",
       [&options](std::string_view) {
         options.help = true;
         return true;
       },
       false, "*"},
      {"version", "", "", "", "print the version and exit",
       "print the version and exit (so does -V alone)",
       R"roff(Print
.B gridsift
and the version on standard output, and exit with status 0.
.B \-V
does the same when it is the only argument.
)roff",
       [&options](std::string_view) {
         options.version = true;
         return true;
       },
       false, "*"},
      {"precision", "N", "1 to 17 or round-trip",
       "round-trip 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
       "significant digits of the reals written",
       "significant digits of the reals written: 1 to 17\n"
       "(default 6), or round-trip: the fewest that read\n"
       "back as exactly the same value",
       R"roff(Write the reals with
.I N
significant digits,
.I N
from 1 to 17 (default 6), exactly as C's
.B printf("%.Ng")
writes them.
.TP
.B \-\-precision round\-trip
Write each real with the fewest such digits that read back as exactly the
same 64-bit value.
An output written this way can be thinned again without any loss.
)roff",
       [&options](std::string_view value) {
         if (value == "round-trip") {
           options.real_format = RealFormat{17, true};
           return true;
         }
         unsigned digits = 0;
         if (!parse_positive(value, 17, digits)) return false;
         options.real_format = RealFormat{static_cast<int>(digits), false};
         return true;
       },
       false, "decimals"},
      {"decimals", "N", "0 to 17", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
       "digits after the point, in fixed notation",
       "write the reals in fixed notation with N digits\n"
       "after the point, 0 to 17, as printf's %.Nf;\n"
       "projected coordinates (metres) need it, or\n"
       "--precision round-trip, to keep their digits",
       R"roff(Write the reals in fixed notation with
.I N
digits after the point,
.I N
from 0 to 17, exactly as C's
.B printf("%.Nf")
writes them (correctly rounded, ties to even), with a full stop as decimal
point.
It cannot be given with
.BR \-\-precision .
Projected coordinates, in metres, need
.B \-\-decimals
or
.BR "\-\-precision round\-trip" :
the default six significant digits write 5398755.25 as 5.39876e+06, 4.75
metres off, and a run whose default digits rounded kept values says so once
at the end, with how many and the largest change.
)roff",
       [&options](std::string_view value) {
         std::uint64_t decimals = 0;
         if (!parse_count(value, kMaxDecimals, decimals)) return false;
         options.real_format = RealFormat{static_cast<int>(decimals), false, true};
         return true;
       },
       false, "precision"},
      {"check", "", "", "", "only check that the input is a regular grid",
       "only read and check the whole input: a regular\n"
       "grid (every row as wide as the first, with the\n"
       "first column first and nowhere else, repeating\n"
       "the first row's columns: 0 1 2 ... or pixel\n"
       "positions 0 10 20 ...; the last row complete)\n"
       "exits with 0 and a summary; no step, no output",
       R"roff(Read and parse the whole input, write nothing, and check that the grid is
regular: every row has as many points as the first, starts with the first
column (the first point's), has no other point with that column, and repeats
the first row's columns in order (0, 1, 2, ...\& or pixel positions such as
0, 10, 20, \&...), and the last row is complete.
A regular grid exits with status 0 and the summary on standard error; another
with status 7 and its first offending line.
No
.I step
or
.I output.gcp
is given.
)roff",
       [&options](std::string_view) {
         options.check = true;
         return true;
       }},
      {"stats", "json", "json", "json", "a summary on standard error, or as JSON",
       "after the run, a summary on standard error:\n"
       "points, row width, rows, kept points, bytes,\n"
       "time; =json: one JSON object on one line",
       R"roff(After a successful run, write a short summary on standard error: points read,
row width, complete rows, points of an incomplete last row (not kept), the
lines read with a loose separator (when there are any), kept columns x kept
rows = kept points, output bytes (and the form, unless it is gcp), time and
rate.
A failed run writes none.
.TP
.B \-\-stats=json
The same as one JSON object on one line, with the keys
.BR input ,
.BR output ,
.BR points ,
.BR row_width ,
.BR complete_rows ,
.BR incomplete_row_points ,
.BR loose_separator_lines ,
.BR kept_columns ,
.BR kept_rows ,
.BR kept_points ,
.BR output_bytes ,
.B format
(gcp, csv, geojson, gdal, aux, qgis\-points or verbatim)
and
.BR seconds .
)roff",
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
      {"format", "FORM", "gcp, csv, geojson, gdal, aux or qgis-points",
       "gcp csv geojson gdal aux qgis-points", "the output's form",
       "the output's form: gcp (default, the input's\n"
       "form), csv (header pixel,line,x,y), geojson (a\n"
       "FeatureCollection), gdal (-gcp lines for\n"
       "gdal_translate --optfile), aux (GDAL's\n"
       ".aux.xml sidecar) or qgis-points (QGIS's\n"
       "georeferencer); every form but gcp writes every\n"
       "real round-trip unless --precision or\n"
       "--decimals says otherwise",
       R"roff(The form of the output, for the program that takes it next:
.B gcp
(the default: the input's own form),
.B csv
(a header line
.B pixel,line,x,y
and the four numbers of each point, separated by commas; a file named
.I NAME\fB.csv\fR
gets
.I NAME\fB.csvt\fR
beside it, which tells OGR and QGIS the columns' types),
.B geojson
(one FeatureCollection with a Point feature per kept point, the third and
fourth numbers as its coordinates and the column and row as its properties;
a
.B crs
member only with
.B \-\-srs
naming another system than longitude and latitude),
.B gdal
(one
.B "\-gcp column row third fourth"
per line, for
.BR "gdal_translate \-\-optfile" ),
.B aux
(GDAL's sidecar
.IR raster\fB.aux.xml :
a
.B PAMDataset
whose
.B GCPList
holds a
.B GCP
element per kept point, its
.B Id
the point's line in the input; GDAL reads it with the raster) or
.B qgis\-points
(the points file of QGIS's georeferencer: header
.BR mapX,mapY,sourceX,sourceY,enable,dX,dY,residual ,
then the third and fourth numbers, the column and the negative row of each
point, enabled).
Every form but
.B gcp
writes every real with
.B "\-\-precision round\-trip"
unless
.B \-\-precision
or
.B \-\-decimals
is given, since the programs that read them take the values as they are.
Without an
.IR output.gcp ,
the default name gets the form's extension:
.BR .csv ,
.BR .geojson ,
.BR .txt ,
.B .aux.xml
or
.B .points
.RB ( grid.gcp_4.csv ).
)roff",
       [&options](std::string_view value) {
         for (const PointForm form : {PointForm::gcp, PointForm::csv, PointForm::geojson,
                                      PointForm::gdal, PointForm::aux, PointForm::qgis_points}) {
           if (value != form_name(form)) continue;
           options.form = form;
           return true;
         }
         return false;
       }},
      {"srs", "TEXT", "EPSG:n, WKT or @FILE", "", "the points' coordinate system",
       "the coordinate system of the third and fourth\n"
       "numbers: EPSG:n, WKT, or @FILE (a .prj file);\n"
       "into aux's Projection, geojson's crs member and\n"
       "a .prj beside a csv file (WKT only)",
       R"roff(The coordinate system of the third and fourth numbers:
.BI EPSG: n\fR,
a WKT text, or
.BI @ FILE
to read the WKT from a file (a
.B .prj
file).
The
.B aux
form writes it as its GCP list's
.BR Projection ;
.B geojson
as its
.B crs
member (not for EPSG:4326, longitude and latitude, which GeoJSON means
without one);
.B csv
as a file
.I NAME\fB.prj
beside an output named
.I NAME\fB.csv\fR,
which needs WKT.
Not with the
.BR gcp ,
.B gdal
or
.B qgis\-points
forms.
)roff",
       [&options](std::string_view value) {
         options.srs = std::string(value);
         return !value.empty();
       }},
      {"z-field", "N", "5 or more", "", "the field that holds each point's height",
       "take each kept point's height from its line's\n"
       "N-th field (5 or more): a z column (csv), a\n"
       "third coordinate (geojson), a fifth -gcp value\n"
       "(gdal), the GCP's Z (aux)",
       R"roff(Take each kept point's height from the
.IR N th
field of its line,
.I N
5 or more (the first four are the point): a
.B z
column in the
.B csv
form, the third coordinate in
.BR geojson ,
the fifth value of
.B \-gcp
in
.BR gdal ,
the GCP's
.B Z
in
.BR aux .
A line whose first field is followed by white space has its fields
separated by white space, any other line by that first separator.
A kept line without that field, or without a number there, does not parse
(status 5).
Not with the
.B gcp
or
.B qgis\-points
forms.
)roff",
       [&options](std::string_view value) { return parse_field_number(value, options.z_field); },
       false, "verbatim"},
      {"id-field", "N", "5 or more", "", "the field that holds each GCP's Id",
       "with --format aux: each GCP's Id from its line's\n"
       "N-th field (5 or more; default: its line number)",
       R"roff(With
.BR "\-\-format aux" :
each GCP's
.B Id
is the
.IR N th
field of its line (at most 64 characters),
.I N
5 or more, instead of the line's number; fields are told apart as for
.BR \-\-z\-field .
)roff",
       [&options](std::string_view value) { return parse_field_number(value, options.id_field); },
       false, "verbatim"},
      {"verbatim", "", "", "", "write each kept line exactly as it was read",
       "write each kept line exactly as it was read\n"
       "(separators, decimal commas, extra fields, line\n"
       "end); the fastest way, with nothing converted",
       R"roff(Write each kept line exactly as it was read: its separators, decimal commas,
fields after the fourth and its own line end (CR LF too).
A last line without a line end gets the line end of the line before it, or
LF.
Every line is still checked, and a malformed one still fails the run.
Nothing is converted or formatted, so this is the fastest way to thin.
A kept line longer than the quarter megabyte read at a time is not held
whole: it is copied from the input a piece at a time as the output is written
(from standard input or a pipe, by way of an unnamed temporary file),
an edge point that
.B \-\-keep\-edges
holds back until the input ends too.
It cannot be given with
.BR \-\-precision ,
.BR \-\-decimals ,
.B \-\-srs
or a
.B \-\-format
other than
.BR gcp .
)roff",
       [&options](std::string_view) {
         options.verbatim = true;
         return true;
       },
       false, "precision decimals srs"},
      {"header", "N", "0 or a positive integer", "",
       "pass over the first N lines and write them first",
       "pass over the first N lines unexamined, as\n"
       "--skip-lines does, and write them first as they\n"
       "are (not in the csv and geojson forms)",
       R"roff(Pass over the first
.I N
lines unexamined, as
.B \-\-skip\-lines
does, and write them first to the output, byte for byte; the
.B csv
and
.B geojson
forms have a header of their own and leave them out, with a warning.
The lines are never held whole: from a file they are copied from the
input as the output is written; from standard input, a pipe or a
compressed input their first megabyte waits in memory and the rest in an
unnamed temporary file of
.BR TMPDIR .
It cannot be given with
.BR \-\-skip\-lines .
)roff",
       [&options](std::string_view value) {
         return parse_count(value, kMaxCount, options.header_lines);
       },
       false, "skip-lines"},
      {"rows", "A:B", "FIRST:END (0-based, END not included; either may be left out)", "",
       "thin only the grid rows A to B - 1",
       "thin only the grid rows A to B - 1 (0-based, as\n"
       "a slice: 100: from row 100 on, :500 the first\n"
       "500); the row step counts from row A",
       R"roff(Thin only the grid rows
.I A
to
.IR B \-1,
counted from 0, as a slice takes them: either bound may be left out
.RB ( 100:
from row 100 on,
.B :500
the first 500 rows).
The row step counts from row
.IR A ,
and
.B \-\-keep\-edges
keeps the window's last complete row.
Rows outside the window are still read and checked, never converted.
A window that reaches past the grid keeps what lies inside it; one that holds
no point of the grid is a wrong argument (status 1) and writes nothing, and so
is a window whose end is not after its start
.RB ( 200:100 ,
.BR 100:100 ),
refused before the input is read.
)roff",
       [&options](std::string_view value) {
         options.rows_text = std::string(value);
         if (!parse_window(value, options.rows)) return false;
         options.hint = window_hint("rows", "row", options.rows);
         return options.hint.empty();
       },
       false, "check"},
      {"columns", "C:D", "FIRST:END (0-based, END not included; either may be left out)", "",
       "thin only the grid columns C to D - 1",
       "thin only the columns C to D - 1 of each row\n"
       "(0-based, as a slice); the column step counts\n"
       "from column C",
       R"roff(Thin only the columns
.I C
to
.IR D \-1
of each row, as
.B \-\-rows
does for the rows; the column step counts from column
.IR C ,
and
.B \-\-keep\-edges
keeps the window's last column.
)roff",
       [&options](std::string_view value) {
         options.columns_text = std::string(value);
         if (!parse_window(value, options.columns)) return false;
         options.hint = window_hint("columns", "column", options.columns);
         return options.hint.empty();
       },
       false, "check"},
      {"row-step", "N", "a positive integer", "", "keep every N-th row",
       "keep every N-th row (default: the step)",
       R"roff(Keep every
.IR N -th
row,
.I N
at least 1 (default: the
.IR step ).
)roff",
       [&options](std::string_view value) { return parse_at_least(value, 1, options.row_step); }},
      {"column-step", "N", "a positive integer", "", "keep every N-th point of a kept row",
       "keep every N-th point of a kept row (default:\n"
       "the step)",
       R"roff(Keep every
.IR N -th
point of a kept row,
.I N
at least 1 (default: the
.IR step ).
)roff",
       [&options](std::string_view value) {
         return parse_at_least(value, 1, options.column_step);
       }},
      {"keep-edges", "", "", "", "also keep the last column and the last complete row",
       "also keep the last point of every kept row and\n"
       "the last complete row, so that the thinned grid\n"
       "covers the whole area",
       R"roff(Also keep the last point of every kept row (column
.IR width \-1)
and the last complete row (at the kept columns, and its last point), so that
the thinned grid covers the whole area: a warp then interpolates up to the
edges instead of extrapolating there.
Points stay in input order, none twice.
The rows that may be the last complete one wait for the input's end in a
bounded buffer, and beyond it in an unnamed temporary file of
.BR TMPDIR ,
as the points of a wide row do.
Thinning with step
.I S
and then with step
.I T
is then no longer the same as thinning with step
.IR S \(mu T .
)roff",
       [&options](std::string_view) {
         options.keep_edges = true;
         return true;
       }},
      {"skip-lines", "N", "0 or a positive integer", "", "pass over the first N lines (a header)",
       "pass over the first N lines (a header)\n"
       "unexamined; line numbers still count them",
       R"roff(Pass over the first
.I N
lines (a header) unexamined; line numbers in messages still count from the
file's first line.
)roff",
       [&options](std::string_view value) { return parse_at_least(value, 0, options.skip_lines); }},
      {"threads", "N", "a positive integer", "", "threads to work on, at least 1",
       "threads to work on, this one included, at least 1\n"
       "(default: as many as the machine runs at once);\n"
       "never more than twice what the machine runs at once",
       R"roff(Work on
.I N
threads, the one that runs gridsift among them,
.I N
at least 1 (default: as many as the machine runs at once);
.B "\-\-threads 1"
does everything on one thread.
Any
.I N
is accepted, but no more than twice the threads the machine runs at once
are used, and a file of only a few blocks gets no more threads than it has
blocks.
The output is the same for every
.IR N .
)roff",
       [&options](std::string_view value) {
         std::uint64_t threads = 0;
         if (!parse_at_least(value, 1, threads)) return false;
         // Capped at run time to twice what the machine runs at once.
         options.threads = static_cast<unsigned>(
             std::min<std::uint64_t>(threads, std::numeric_limits<unsigned>::max()));
         return true;
       }},
      {"memory-limit", "SIZE", "a size in bytes, or with K, M, G or T (256M, 1G), at least 1", "",
       "memory for decoding compressed input, at most",
       "the memory decoding compressed input may take\n"
       "for what its headers ask (the xz dictionary, the\n"
       "zstd window), in all: bytes, or 256M, 1G (default\n"
       "256M); a file that needs more is refused (status 6)",
       R"roff(The memory that decoding a compressed input may take for what its headers ask
of the decoder (the xz dictionary, the zstd window, the bzip2 block size,
gzip's fixed window), in bytes, or with
.BR K ,
.BR M ,
.B G
or
.B T
(or
.BR KiB ,
.BR MiB ,
\&...) for binary kilobytes, megabytes, gigabytes or terabytes (default
.BR 256M ).
Every file the common tools write at their highest settings fits the
default:
.B xz \-9
needs 65 MiB,
.B zstd \-\-long=27
and
.B zstd \-\-ultra \-22
129 MiB,
.B bzip2 \-9
under 4 MiB.
A file that needs more is refused before the memory is taken, with status 6
and the memory it needs on standard error.
The limit is for all inputs decoded at once: with
.BR \-\-step ,
a grid whose decoder would go beyond it waits for another's to end.
)roff",
       [&options](std::string_view value) { return parse_size(value, options.memory_limit); }},
      {"compress", "FORMAT", "gzip, zstd or xz", "gzip zstd xz",
       "compress the output, whatever its name",
       "compress the output with gzip, zstd or xz; without\n"
       "it an output named .gz, .zst or .xz is compressed\n"
       "and any other (standard output too) is not",
       R"roff(Compress the output with
.BR gzip ,
.B zstd
or
.BR xz ,
whatever its name.
Without it an output named
.IR .gz ,
.I .zst
or
.I .xz
is compressed with that format, and any other output, standard output
among them, is written plain.
The text is compressed in chunks on all threads, each chunk a gzip member,
zstd frame or xz stream of its own, written in order; every decompressor
reads the whole as one file.
An output named
.I .bz2
is refused.
)roff",
       [&options](std::string_view value) {
         for (const Compression format : {Compression::gzip, Compression::zstd, Compression::xz}) {
           if (value == name_of(format)) {
             options.compress = format;
             return true;
           }
         }
         return false;
       }},
      {"compress-level", "N", "0 to 19", "", "the compression level",
       "the compression level: gzip 1 to 9 (default 6),\n"
       "zstd 1 to 19 (default 3), xz 0 to 9 (default 6)",
       R"roff(The compression level: gzip 1 to 9 (default 6), zstd 1 to 19 (default 3),
xz 0 to 9 (default 6).
Only with a compressed output.
Every compressing thread holds an encoder of its own, under 2 MiB at every
level (zstd with a window of 64 KiB, xz with a dictionary of 32 KiB), so that
a run stays within 32 MiB on 8 threads and 8 MiB on one.
)roff",
       [&options](std::string_view value) {
         std::uint64_t level = 0;
         if (!parse_count(value, 19, level)) return false;
         options.compress_level = static_cast<int>(level);
         return true;
       }},
      {"step", "N", "a whole number greater than 1", "", "thin every file given as a grid",
       "thin every FILE given (the usage's last form),\n"
       "each a run of its own, keeping every N-th row\n"
       "and point",
       R"roff(Thin every argument as a grid of its own (see
.BR "Many grids" ),
.I N
a whole number greater than 1.
)roff",
       [&options](std::string_view value) {
         std::uint64_t step = 0;
         if (!parse_count(value, std::numeric_limits<std::int32_t>::max(), step) || step < 2) {
           // A fraction or a unit after the number, as the positional step.
           const auto digits = static_cast<std::size_t>(
               std::find_if(value.begin(), value.end(), [](char c) { return c < '0' || c > '9'; }) -
               value.begin());
           if (digits > 0 && digits < value.size()) {
             parse_count(value.substr(0, digits), std::numeric_limits<std::int32_t>::max(), step);
             options.hint = "the step must be a whole number, as in --step " +
                            std::to_string(std::max<std::uint64_t>(step, 2));
           }
           return false;
         }
         options.step = std::string(value);
         return true;
       },
       false, "check"},
      {"output-dir", "DIR", "a folder", "", "write each output into this folder",
       "with --step: write each output into DIR\n"
       "(created if missing; -o DIR does the same)",
       R"roff(or
.BI \-o " DIR"
(a single dash, its value the next argument).
With
.BR \-\-step :
write each output into
.I DIR
(created with its parents when missing).
)roff",
       [&options](std::string_view value) {
         options.output_dir = std::string(value);
         return !value.empty();
       },
       false, "", 'o', true},
      {"suffix", "TEXT", "a text without a path separator", "", "the text after each input name",
       "with --step: the text after each input's name\n"
       "(before a .gz, .zst, .xz or .bz2; default _N)",
       R"roff(With
.BR \-\-step :
the text added to each input's file name (default
.BI _ N\fR,
the step as typed), before a compression ending; it contains no path
separator.
)roff",
       [&options](std::string_view value) {
         options.suffix = std::string(value);
         options.suffix_given = true;
         return std::none_of(value.begin(), value.end(), system::is_path_separator);
       }},
      {"lenient", "", "", "",
       "read values with text glued to them as gridsift 1.1 did, write an empty result",
       "read a line whose value has text glued to it\n"
       "(51234x5.678, 2x) as gridsift 1.1 did, with a\n"
       "warning: each number up to the first character\n"
       "that ends it, the one character after it dropped;\n"
       "and write an empty result over an output with lines",
       R"roff(Read a line whose value has text glued to it, such as
.B 51234x5.678
or
.BR 2x ,
as gridsift 1.1 did: each of the first three numbers up to the first
character that ends it, the one character after it dropped unexamined
whatever it is, and the fourth number up to the first character that ends
it, the rest of the line ignored.
Without it such a line is malformed (status 5).
Each run that reads such lines warns once, quoting the first of them, and
counts them.
.B \-\-check
fails on such a line (status 7) with this option too.
It also writes an empty result, from an input that held no points, over an
existing output that has lines in it; without it such a run leaves the old
output as it was and ends with status 3 (a command upstream that failed, as
.BR "zcat missing.gz | gridsift - 4 good.gcp" ,
then costs no results).
Not together with
.BR \-\-strict .
)roff",
       [&options](std::string_view) {
         options.lenient = true;
         return true;
       },
       false, "strict"},
      {"strict", "", "", "", "refuse any line that is not exactly four numbers",
       "refuse (status 5) any line that is not exactly\n"
       "four numbers separated by white space, or each\n"
       "by the same one of , ; (then no decimal comma)",
       R"roff(Read every line strictly: exactly four numbers separated by white space, or
each by the same one of
.B ,
and
.B ;
(with any white space around it); a decimal comma only when the comma does
not separate.
Any other line, one with a fifth field or with a value such as
.B 51234x5.678
among them, is malformed (status 5), and standard error says why:
.B "the third value ""51234x5.678"" is not a number"
or
.BR "the line has a fifth field ""100.0""" .
A line longer than the quarter megabyte read at a time is checked to its end
all the same, and held with each run of white space cut to its first 64
characters, and of what follows its fourth value only a fifth field's first
64 characters, and a value that is not a number from within its first 128
characters as its first 256; only one with more than 4 KiB of other text up
to its fourth value, or with white space cut in more than 64 places before
that, is held whole.
Not together with
.BR \-\-lenient .
)roff",
       [&options](std::string_view) {
         options.strict = true;
         return true;
       }},
      {"quiet", "", "", "", "no warnings or notes on standard error",
       "no warnings or notes on standard error (errors\n"
       "are still printed); -q does the same",
       R"roff(Print no warnings or notes on standard error; errors are still printed.
Unlike other arguments that start with a single dash,
.B \-q
is this option anywhere before a lone
.BR \-\- .
)roff",
       [&options](std::string_view) {
         options.quiet = true;
         return true;
       }},
      {"sync", "", "", "", "flush the output to the disk before it replaces the old one",
       "flush the output to the disk before it replaces\n"
       "the old one, so that even a power failure leaves\n"
       "the old output or the complete new one",
       R"roff(Wait until the output is on the disk before it replaces the old one: then
even a power failure leaves the old output or the complete new one, on any
file system.
Without it a crash, kill or interrupt still never leaves a mix, and neither
does a power failure on file systems that order a replacing rename after the
file's data (ext4's default, btrfs).
)roff",
       [&options](std::string_view) {
         options.sync = true;
         return true;
       }},
  };
}

const std::vector<ExitStatusRow>& exit_status_table() {
  static const std::vector<ExitStatusRow> table = {
      {kExitSuccess, "the run completed (or --help, --version)", "The run completed.\n"},
      {kExitBadArguments, "wrong arguments: too few, a wrong step, option or window",
       R"roff(Fewer than two arguments, a step that is not a whole number greater than 1,
arguments in the wrong order, an unknown option, a wrong option value,
options that exclude each other, a step or output given with
.BR \-\-check ,
or a window
.RB ( \-\-rows ,
.BR \-\-columns )
that holds no point of the grid, known once the input is read.
)roff"},
      {kExitReadError, "the input cannot be read, or held no points (the output kept)",
       R"roff(The input cannot be opened or read (a directory, an I/O error, a file that
shrinks while it is read), or it held no points and the output, a file with
lines in it, was kept (see
.BR \-\-lenient ).
)roff"},
      {kExitWriteError, "the output cannot be written, or is the input",
       R"roff(The output cannot be created, written or closed, it names the input file,
or the system refuses the run a resource (a thread, or a descriptor for the
input or the output).
)roff"},
      {kExitMalformedLine, "a line of the input does not parse",
       "A line of the input does not parse.\n"},
      {kExitTooLarge, "the memory for the run cannot be had, or is beyond --memory-limit",
       R"roff(The memory for the run cannot be had (the system refuses even the few
megabytes a run needs), or decoding the compressed input needs more than
.B \-\-memory\-limit
allows.
)roff"},
      {kExitIrregularGrid, "--check: the grid is not regular, or a line only --lenient reads",
       R"roff(.BR \-\-check :
the grid is not regular, or a line of it has text glued to a value, which
only
.B \-\-lenient
reads.
)roff"},
  };
  return table;
}

std::string parse_command_line(const std::vector<std::string>& args, Options& options) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "-V")) {
    (args[0] == "-h" ? options.help : options.version) = true;
    return std::string();
  }
  if (args.size() == 1 && system::asks_for_help(args[0])) {
    options.help = true;
    return std::string();
  }
  // Each rule notes that it was given, for the options that exclude others.
  std::vector<OptionRule> rules = gridsift_options(options);
  std::vector<const OptionRule*> given;
  for (OptionRule& rule : rules) {
    rule.apply = [&given, &rule, apply = std::move(rule.apply)](std::string_view value) {
      given.push_back(&rule);
      return apply(value);
    };
  }
  // -q is the one short flag: a quiet run is asked for where scripts ask
  // other tools for one.
  std::vector<std::string> words;
  words.reserve(args.size());
  bool options_end = false;
  for (const std::string& arg : args) {
    if (!options_end && arg == "-q") {
      options.quiet = true;
      continue;
    }
    if (!options_end && arg.compare(0, 6, "--step") == 0 && (arg.size() == 6 || arg[6] == '=')) {
      options.step_value_apart = arg.size() == 6;
    }
    options_end = options_end || arg == "--";
    words.push_back(arg);
  }
  std::string error = parse_arguments(words, rules, options.positionals);
  constexpr std::string_view kUnknown = "ERROR: unknown option --";
  if (error.compare(0, kUnknown.size(), kUnknown) == 0) {
    options.unknown_option = error.substr(kUnknown.size());
  }
  if (!error.empty()) return error;
  bool reals_given = false;
  for (const OptionRule* rule : given) {
    reals_given = reals_given || rule->name == "precision" || rule->name == "decimals";
    for (const OptionRule* other : given) {
      if (other->name <= rule->name) continue;
      if (names_in(rule->excludes, other->name) || names_in(other->excludes, rule->name)) {
        return "ERROR: --" + std::string(rule->name) + " and --" + std::string(other->name) +
               " exclude each other";
      }
    }
  }
  options.reals_given = reals_given;
  // --format gcp is what --verbatim writes anyway.
  if (options.verbatim && options.form != PointForm::gcp) {
    return "ERROR: --format " + std::string(form_name(options.form)) +
           " and --verbatim exclude each other";
  }
  // A height has no place in the gcp and qgis-points forms; an Id only in
  // the GDAL sidecar.
  if (options.z_field != 0 && !options.verbatim &&
      (options.form == PointForm::gcp || options.form == PointForm::qgis_points)) {
    return "ERROR: --format " + std::string(form_name(options.form)) +
           " and --z-field exclude each other";
  }
  if (options.id_field != 0 && !options.verbatim && options.form != PointForm::aux) {
    return "ERROR: --format " + std::string(form_name(options.form)) +
           " and --id-field exclude each other";
  }
  // Only these forms have a place for the coordinate system.
  if (!options.srs.empty() && !options.verbatim && options.form != PointForm::csv &&
      options.form != PointForm::geojson && options.form != PointForm::aux) {
    return "ERROR: --format " + std::string(form_name(options.form)) +
           " and --srs exclude each other";
  }
  // A form read by other programs keeps every value unless asked otherwise.
  if (options.form != PointForm::gcp && !reals_given) {
    options.real_format = RealFormat{17, true};
  }
  return std::string();
}

bool parse_window(std::string_view text, AxisWindow& window) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view from = text.substr(0, colon);
  const std::string_view to = text.substr(colon + 1);
  AxisWindow parsed;
  if (!from.empty() && !parse_count(from, kMaxCount - 1, parsed.from)) return false;
  if (!to.empty() && !parse_count(to, kMaxCount - 1, parsed.to)) return false;
  window = parsed;
  return true;
}

std::string_view form_name(PointForm form) {
  switch (form) {
    case PointForm::csv:
      return "csv";
    case PointForm::geojson:
      return "geojson";
    case PointForm::gdal:
      return "gdal";
    case PointForm::aux:
      return "aux";
    case PointForm::qgis_points:
      return "qgis-points";
    case PointForm::gcp:
      break;
  }
  return "gcp";
}

std::string_view form_extension(PointForm form) {
  switch (form) {
    case PointForm::csv:
      return ".csv";
    case PointForm::geojson:
      return ".geojson";
    case PointForm::gdal:
      return ".txt";
    case PointForm::aux:
      return ".aux.xml";
    case PointForm::qgis_points:
      return ".points";
    case PointForm::gcp:
      break;
  }
  return "";
}

namespace {

// The edits (insertions, deletions, substitutions, and swaps of two
// neighbouring letters, the commonest slip: --setp, --fromat) that turn `a`
// into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  const std::size_t width = b.size() + 1;
  std::vector<std::size_t> table((a.size() + 1) * width);
  const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& {
    return table[i * width + j];
  };
  for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    at(i, 0) = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      at(i, j) = std::min(
          {at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
      }
    }
  }
  return at(a.size(), b.size());
}

}  // namespace

std::string nearest_option(std::string_view name) {
  Options unused;
  const std::vector<OptionRule> rules = gridsift_options(unused);
  const std::size_t allowed = std::max<std::size_t>(1, std::min<std::size_t>(2, name.size() / 3));
  std::string_view best;
  std::size_t best_distance = allowed + 1;
  for (const OptionRule& rule : rules) {
    if (!name.empty() && rule.name.substr(0, name.size()) == name) return std::string(rule.name);
    const std::size_t distance = edit_distance(name, rule.name);
    if (distance < best_distance) {
      best = rule.name;
      best_distance = distance;
    }
  }
  return std::string(best);
}

std::string help_text() {
  std::string text =
      "gridsift thins a regular grid of ground control points: it reads a GCP file\n"
      "(one point per line: column row third fourth), keeps every step-th point of\n"
      "every step-th grid row and writes the kept points in the same form.\n"
      "A row ends where the first column comes back: the row width is the number of\n"
      "points before the next point whose column equals the first point's column.\n"
      "\n"
      "Usage: gridsift [options] input.gcp step [output.gcp]\n"
      "       gridsift --check [options] input.gcp\n"
      "       " +
      std::string(kManyGridsUsage) +
      "\n"
      "\n"
      "  input.gcp             the GCP file to read\n"
      "  step                  keep every step-th row and point; greater than 1\n"
      "  output.gcp            the file to write; without it input.gcp_step,\n"
      "                        both as typed; - writes standard output, and\n"
      "                        the messages then go to standard error\n"
      "  FILE...               with --step: the grids to thin, each into DIR (or\n"
      "                        beside it) as its name and the suffix _N\n"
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
  text += "\nExit statuses:\n";
  for (const ExitStatusRow& row : exit_status_table()) {
    text += "  " + std::to_string(row.status) + "  " + std::string(row.help) + '\n';
  }
  text +=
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
