// What thin_stream (pipeline.h) takes and gives: where the input's bytes
// come from, where the kept points' text goes, the settings and the result.
// The interface and the data path's own parts share them, so that the parts
// need not include the interface they serve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "pointfile/format.h"
#include "pointfile/line_reader.h"
#include "pointfile/parse_error.h"
#include "thinning/grid_rules.h"
#include "thinning/thinning.h"

namespace gridsift {

// Where the input's bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes into `data`; returns how many arrived, 0 at the
  // end of the input, or -1 on a read error. Called by one thread at a time.
  virtual std::ptrdiff_t read(char* data, std::size_t size) = 0;

  // An input whose size is known and whose bytes can be read at any offset,
  // by several threads at once (a regular file), sets `bytes` to its size
  // and returns true; it is then read with read_at only.
  virtual bool size(std::uint64_t& bytes) const {
    (void)bytes;
    return false;
  }

  // Reads up to `size` bytes from `offset` on, as read does; thread-safe.
  virtual std::ptrdiff_t read_at(char* data, std::size_t size, std::uint64_t offset) {
    (void)data;
    (void)size;
    (void)offset;
    return -1;
  }
};

// Where the kept points' text goes. Called by one thread at a time, any
// thread, write_at excepted.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all `size` bytes after those written before; false on failure.
  virtual bool write(const char* data, std::size_t size) = 0;

  // An output that can be written at any offset, by several threads at once,
  // and cut back (a regular file) returns true; write_at and truncate then
  // work on it.
  virtual bool positional() const { return false; }

  // Writes all `size` bytes at `offset`; thread-safe. False on failure.
  virtual bool write_at(const char* data, std::size_t size, std::uint64_t offset) {
    (void)data;
    (void)size;
    (void)offset;
    return false;
  }

  // Bytes in memory, one of several written in a row.
  struct Piece {
    const char* data;
    std::size_t size;
  };
  // Writes the pieces' bytes one after another from `offset`, as write_at
  // does: one call where the output can take them at once.
  virtual bool write_pieces_at(const Piece* pieces, std::size_t count, std::uint64_t offset) {
    for (std::size_t k = 0; k < count; ++k) {
      if (pieces[k].size != 0 && !write_at(pieces[k].data, pieces[k].size, offset)) return false;
      offset += pieces[k].size;
    }
    return true;
  }

  // Cuts the output back to its first `size` bytes, which were written; the
  // next write goes after them. False on failure.
  virtual bool truncate(std::uint64_t size) {
    (void)size;
    return false;
  }
  // A new, empty temporary file with no name (gone once closed), open for
  // reading and writing, that keeps the text of a row held back beyond
  // memory (see ThinSettings::held_in_memory); nullptr when none can be made.
  // The run decides where temporary files go; by default, where the C
  // library's tmpfile puts them.
  virtual std::FILE* open_spill_file() { return std::tmpfile(); }
  // A spill file could not be made, written or read back, for the reason
  // `error` (an errno value); the run then ends as ThinOutcome::write_failed.
  virtual void spill_failed(int error) { (void)error; }
};

struct ThinSettings {
  std::uint64_t row_step = 2;     // keep every row_step-th row; at least 1
  std::uint64_t column_step = 2;  // and every column_step-th point of it; at least 1
  // Lines passed over unexamined at the start of the input; the lines after
  // them still count from the input's first line in messages.
  std::uint64_t skip_lines = 0;
  // Threads working, the calling one included; 0: as many as the machine
  // runs at once. Never more than twice that are started.
  unsigned threads = 1;
  // Bytes read at a time: a block and what the line readers make of it
  // stay in a core's own cache between the read and the scan.
  std::size_t block_size = std::size_t{1} << 18;
  RealFormat real_format;           // how the kept points' reals are written
  PointForm form = PointForm::gcp;  // and the form of their lines (format_point)
  FormFrame frame;                  // what the form writes besides the points
  // The fields (from 1; 0: none) that hold each point's height (frame.z
  // set) and its Id, read from the kept lines (find_field).
  std::uint32_t z_field = 0;
  std::uint32_t id_field = 0;
  // Write each kept line as it was read, byte for byte, instead of
  // formatting its point (real_format and form are then not used); a line
  // too long for a block is read whole, not held reduced.
  bool verbatim = false;
  // Write the skipped lines first, as they were read (a header).
  bool copy_skipped = false;
  // The part of the grid that is thinned (see GridSteps).
  AxisWindow rows{};
  AxisWindow columns{};
  // The kept points of a row not yet complete go to a positional output at
  // once (and are cut back if the row never completes); for another output
  // they are held, up to this many bytes in memory (and a megabyte per
  // thread) and beyond them in an unnamed temporary file; so, with the
  // edges kept, are the rows that may be the last complete one, each up to
  // an eighth of that.
  std::size_t held_in_memory = std::size_t{1} << 21;
  // Also keep the last place of every kept row and the last complete row
  // (see thinning/grid_rules.h); the last complete row's candidates are held
  // back, one or two rows of them, until the input ends.
  bool keep_edges = false;
  // Check the grid instead of thinning it: nothing is selected or written,
  // and the run stops at the first point whose column is not its position in
  // its row (ThinOutcome::irregular_grid).
  bool check_only = false;
  // Note the kept reals that the six-digit default writes as another value
  // than they held (ThinResult::rounding); for the default real_format in
  // the gcp form only, without verbatim.
  bool tally_rounding = false;
  // Note whether a kept point's values cannot be longitude and latitude
  // (ThinResult::beyond_longitude_latitude): for GeoJSON without a
  // coordinate system, which means them.
  bool note_beyond_longitude_latitude = false;
  // Read every line in the strict grammar (parse_strict_line in
  // pointfile/line_reader.h): a line it does not take is malformed. A line
  // too long for a block is then read whole, as with verbatim.
  bool strict = false;
  // Read a line with a loose separator (51234x5.678, 2x; see LooseSeparator
  // in pointfile/line_reader.h) as the loose grammar reads it, counting it
  // (ThinResult::loose), instead of taking it for malformed (the plain
  // grammar, parse_plain_line). Not with strict.
  bool lenient = false;
  // The run's blocks are not freed when it ends, but when the next run that
  // does so ends, or by the process's exit: for a run after which the
  // process ends. Never more than one run's blocks are kept so.
  bool memory_left_to_exit = false;
  // Told of each block written, in order, by the one thread writing it (any
  // thread): its bytes of input and its lines. May be empty.
  std::function<void(std::uint64_t bytes, std::uint64_t lines)> on_written;
};

// Whether a kept point's text needs its line in the input (the aux form's
// Id): the edge points held back are then kept as text, formatted where
// their lines are known, not as records.
inline bool point_text_needs_line(const ThinSettings& settings) {
  return !settings.verbatim &&
         (settings.form == PointForm::aux || settings.z_field != 0 || settings.id_field != 0);
}

// Whether the kept lines' fields are read (--z-field, --id-field): the
// parse stage then lists where each line ends.
inline bool reads_fields(const ThinSettings& settings) {
  return !settings.verbatim && (settings.z_field != 0 || settings.id_field != 0);
}

enum class ThinOutcome {
  done,            // every line read, parsed and thinned, the text written
  malformed_line,  // `line` and `failure` say which line and why
  unreadable,      // the input could not be read
  out_of_memory,   // a block's memory could not be had
  write_failed,    // the sink refused the text, or its spill file failed
  irregular_grid,  // check_only: `line` and `misplaced` say which point is off its place
};

// The lines read with a loose separator (see LooseSeparator in
// pointfile/line_reader.h): how many, the first in input order, and its
// 1-based line. Only lines outside the common form are looked at.
struct LooseLines {
  std::uint64_t count = 0;
  LooseLine first;
  std::uint64_t first_line = 0;
};

struct ThinResult {
  ThinOutcome outcome = ThinOutcome::done;
  // 1-based number of the malformed line, or of the point off its place
  std::uint64_t line = 0;
  // malformed_line: why; the error's value span is within that line (within
  // its reduced form for a line longer than a block), the value's length is
  // the one in the line as read
  LineFailure failure;

  // The input's shape and what was kept, as thinning/ counts them
  // (count_grid); complete only when the outcome is done, but for
  // counts.points: the lines read and parsed in every outcome (the skipped
  // ones not counted).
  GridCounts counts;
  std::uint64_t output_bytes = 0;  // bytes written to the sink

  // The first place, in input order, where the first-column points break
  // the rows the row width gives (see first_row_break). Found in every run
  // that reads the whole input, since the reader looks at the first-column
  // points anyway.
  RowBreakReport row_break;
  // irregular_grid: the first point off its place.
  MisplacedPoint misplaced;
  LooseLines loose;
  // With tally_rounding: the kept reals written as another value than they
  // held.
  RoundingTally rounding;
  // With note_beyond_longitude_latitude: a point written (or one of a last
  // row that never completed) has a third value beyond ±180 or a fourth
  // beyond ±90.
  bool beyond_longitude_latitude = false;
};

// Whether the point's values cannot be longitude and latitude.
inline bool beyond_longitude_latitude(const GridPoint& point) {
  return !(point.third_value >= -180 && point.third_value <= 180 && point.fourth_value >= -90 &&
           point.fourth_value <= 90);
}

}  // namespace gridsift
