// The stages between reading and writing, each a function of one block
// (or, for placing, of the blocks in order): parse, place, select and
// format; and what a block's failure means for the run.
#pragma once

#include <cstdint>

#include "pipeline/block.h"
#include "pipeline/thin_types.h"
#include "thinning/grid_rules.h"

namespace gridsift {

// The parse stage: the block's lines checked and counted, the lines whose
// column is `first_column` listed (the grid's first column as far as it is
// known: the place stage lists them again when it was not); with convert_all, every line also
// converted into the block's points (what checking the grid needs), else none: the later stages
// convert only the lines they use. The lines are read in `grammar`, which the later stages'
// conversions use too. With list_ends, and without convert_all, where each line ends is listed too:
// what copying the kept lines as read needs.
void parse_block(Block& block, bool convert_all, LineGrammar grammar, bool list_ends = false,
                 double first_column = 0);

// The place stage's running state: where the next block's points start.
struct Placement {
  std::uint64_t next_index = 0;
  std::uint64_t width = 0;
  bool crlf = false;  // the last line placed ends with CR LF
  // The grid's first column: the input's first point's, which starts every
  // row. Known from the first block with a point on; the blocks parsed
  // before it was known listed their lines with a guess (0), and are
  // listed again when that was wrong.
  bool first_column_known = false;
  double first_column = 0;
  // The first row's columns, from the blocks whose lines were all converted
  // (a check): complete once the width is known, and never changed after,
  // so that the blocks placed later may read it from any thread.
  FirstRowColumns first_row;

  // Gives `block`, the next in input order, its first index, the row
  // widths known before and after it, found from its first-column lines,
  // the grid's first column, and the line end of the line before it.
  void place(Block& block);
};

// The steps the settings give, with the edges kept or not.
GridSteps steps_of(const ThinSettings& settings);

// Whether the point at input index `index`, the one line of its block, may
// be written by select_and_format (kept, or kept aside as an edge), given
// the row width known before it (0: none yet; the point may then start the
// second row).
bool line_may_be_written(std::uint64_t index, std::uint64_t width_before,
                         const ThinSettings& settings);

// The select and format stages: the kept points' positions are computed
// from the block's place, then only those lines are converted and formatted.
// A check compares the rows with `first_row`, complete for every block the
// width is known after.
void select_and_format(Block& block, const ThinSettings& settings,
                       const FirstRowColumns& first_row);

// The first place in input order where the first-column points break the rows,
// noted as the blocks are written.
class RowBreakNotes {
 public:
  // Called for every block written, in order.
  void note(const Block& block);
  const RowBreakReport& first() const { return first_; }

 private:
  RowBreakReport first_;
};

// The lines read with a loose separator (see LooseSeparator), counted as the
// blocks are written, and the first of them in input order.
class LooseLineNotes {
 public:
  // Called for every block written, in order.
  void note(const Block& block, std::uint64_t skip_lines);
  const LooseLines& found() const { return found_; }

 private:
  LooseLines found_;
};

// What a failed block means for the run; also what a finished run reports,
// with the counts of the `lines` points placed up to and with `block` and the
// width found after it.
ThinResult outcome_of(const Block& block, std::uint64_t lines, const ThinSettings& settings,
                      std::uint64_t output_bytes, const RowBreakNotes& rows,
                      const LooseLineNotes& loose, const FirstRowColumns& first_row);

}  // namespace gridsift
