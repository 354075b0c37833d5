// The run's data path, block by block, on one thread or many.
//
//   read    The input is cut into blocks of whole lines, in order, by one
//           thread at a time: a line cut at a block's end is carried over
//           to the next block, a line too long for a block is held reduced
//           to what can matter of it (never whole), and a byte-order mark
//           that opens the input is dropped. Where the input can be read at
//           any offset (a regular file), a block is taken by its share of
//           the input alone, reading nothing; each thread then reads the
//           lines that start in its own block's share.
//   parse   Any worker turns a block's lines into points (pointfile/).
//   place   Each block learns, from the block before it, the index of its
//           first point and the row width found so far: a few integers
//           handed along in input order.
//   select  With that, the same worker picks the kept points (thinning/)
//   format  and formats them into the block's text (pointfile/).
//   write   The blocks' texts are written in input order, by whichever
//           thread finds the next one ready, one thread at a time. The
//           kept points of a row that is not yet complete are held back
//           until a later block completes it, and dropped if none does:
//           written at once to an output that can be cut back, else held in
//           a bounded buffer and beyond it in an unnamed temporary file that
//           the sink provides.
//
// A fixed number of blocks is in flight at any time, so memory does not grow
// with the input. The stages run under pipeline/scheduler.h, through one
// driver whatever the number of threads. The first failure in input order ends the run, whichever
// thread met it first: a malformed line (the lowest line number), a read
// error, or memory that cannot be had. With one thread, every stage runs in
// turn on the calling thread and no thread is started.
#pragma once

#include "pipeline/thin_types.h"

namespace gridsift {

// Thins the grid read from `source` with the settings' steps and writes the
// kept points to `sink`, in input order, as format_point writes them in the
// settings' form (after the form's head and the skipped lines, when they
// are copied, and before its tail), or as they were read. Stops at
// the first failure (see above); what reached the sink by then is a prefix
// of the result, for the caller to discard.
ThinResult thin_stream(ByteSource& source, ByteSink& sink, const ThinSettings& settings);

// The threads the machine runs at once (at least one), which --threads 0
// means. Asked of the system once: on Linux each answer reads a file.
unsigned hardware_threads();

}  // namespace gridsift
