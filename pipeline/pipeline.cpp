// The data path that pipeline.h describes: the stages of one block
// (block_reader, stages, ordered_writer or offset_writer) handed to the
// scheduler, which runs them on the calling thread alone or with workers
// beside it.
#include "pipeline/pipeline.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pipeline/block.h"
#include "pipeline/block_reader.h"
#include "pipeline/offset_writer.h"
#include "pipeline/ordered_writer.h"
#include "pipeline/scheduler.h"
#include "pipeline/stages.h"

namespace gridsift {
namespace {

// Two slots per thread and two more, so that one slow block does not leave
// the other threads without a free slot while its turn to be written waits
// for it. One thread alone needs one.
std::size_t slot_count(unsigned threads) {
  if (threads <= 1) return 1;
  return 2 * std::size_t{threads} + 2;
}

// The grammar the run's lines are read in.
LineGrammar grammar_of(const ThinSettings& settings) {
  if (settings.strict) return LineGrammar::strict;
  return settings.lenient ? LineGrammar::loose : LineGrammar::plain;
}

// The threads a run works on: those asked for (0: as many as the machine
// runs at once), but no more than twice what the machine runs at once, which
// would only cost memory and thread starts.
unsigned thread_cap(unsigned asked) {
  const unsigned hardware = hardware_threads();
  return asked == 0 ? hardware : std::min(asked, 2 * hardware);
}

// The bytes of held-back text (ordered_writer.h) a run keeps in memory: a
// megabyte per thread, up to what the settings allow. On one thread the
// blocks take little, and what is held would be most of the run's memory.
std::size_t held_in_memory(const ThinSettings& settings, unsigned threads) {
  constexpr std::size_t kPerThread = std::size_t{1} << 20;
  return std::min(settings.held_in_memory, std::size_t{std::max(threads, 1U)} * kPerThread);
}

// The memory of a run's blocks: their storage and their read buffers, most
// of what a run allocates.
struct BlockMemory {
  BlockMemory(std::size_t slots, unsigned threads, std::size_t room)
      : buffers(slots, threads, room), blocks(slots) {}
  ReadBuffers buffers;
  std::vector<Block> blocks;
};

// Keeps the memory of the last run that leaves its memory to the process's
// exit (ThinSettings::memory_left_to_exit), freeing that of the run before:
// never more than one run's. Freeing it at once, a mapping at a time, has
// every processor the run worked on flush its address translations for each,
// which costs a short run as much as its last blocks on a virtual machine,
// and more under load; the system takes the whole process down in one go.
void leave_to_exit(std::unique_ptr<BlockMemory> memory) {
  // Never destroyed, so that nothing is freed on the way out either.
  static auto* const mutex = new std::mutex;
  static auto* const held = new std::unique_ptr<BlockMemory>;
  std::unique_ptr<BlockMemory> before;
  {
    const std::lock_guard<std::mutex> lock(*mutex);
    before = std::move(*held);
    *held = std::move(memory);
  }
}

// The sink as the stages share it: the thread reading a stream may open a
// spill file for a long line (block_reader.h) while another thread writes,
// and the sink's spill files are asked for one at a time.
class SharedSink : public ByteSink {
 public:
  explicit SharedSink(ByteSink& sink) : sink_(sink) {}
  bool write(const char* data, std::size_t size) override { return sink_.write(data, size); }
  bool positional() const override { return sink_.positional(); }
  bool write_at(const char* data, std::size_t size, std::uint64_t offset) override {
    return sink_.write_at(data, size, offset);
  }
  bool write_pieces_at(const Piece* pieces, std::size_t count, std::uint64_t offset) override {
    return sink_.write_pieces_at(pieces, count, offset);
  }
  bool truncate(std::uint64_t size) override { return sink_.truncate(size); }
  std::FILE* open_spill_file() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return sink_.open_spill_file();
  }
  void spill_failed(int error) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    sink_.spill_failed(error);
  }

 private:
  ByteSink& sink_;
  std::mutex mutex_;
};

// The thinning's stages over a ring of blocks, one per slot.
class ThinningStages : public BlockStages {
 public:
  ThinningStages(ByteSource& source, ByteSink& sink, const ThinSettings& settings,
                 std::size_t slots, unsigned threads)
      : settings_(settings),
        memory_(std::make_unique<BlockMemory>(slots, threads,
                                              BlockReader::buffer_room(settings.block_size))),
        buffers_(memory_->buffers),
        sink_(sink),
        // A line reduced as it streams past is reduced for the grammar it
        // is read in. Copied as read, it is copied from where it was read.
        reader_(source, settings.block_size, settings.skip_lines,
                settings.copy_skipped ? &sink_ : nullptr, settings.verbatim ? &sink_ : nullptr,
                grammar_of(settings)),
        // The edges' held-back points go between blocks' texts, in order.
        at_offsets_(sink.positional() && !settings.keep_edges),
        ordered_(sink_, source, held_in_memory(settings, threads)),
        offsets_(sink_, source),
        blocks_(memory_->blocks) {}

  bool claim(std::size_t slot, unsigned thread, ClaimWaits& waits) override {
    Block& block = blocks_[slot];
    block.recycle();
    block.read.borrowed = &buffers_.lend(thread);
    // A stream's long line is its block's one line; where it stands is
    // known once the blocks before it are placed (and no later block is
    // placed before this one is claimed). One that never is needs no copy.
    reader_.claim(block, [&] {
      return waits.blocks_before_placed() &&
             line_may_be_written(placement_.next_index, placement_.width, settings_);
    });
    return block.read.ends_input;
  }

  bool claim_reads() const override { return !reader_.positional(); }

  void prepare(std::size_t slot) override {
    Block& block = blocks_[slot];
    reader_.fill(block);
    // Until the first block is placed, its first column is guessed: 0, as
    // most grids have it. A block parsed with a wrong guess is listed
    // again when placed.
    const double first_column =
        first_column_known_.load(std::memory_order_acquire) ? first_column_ : 0;
    parse_block(block, settings_.check_only, grammar_of(settings_),
                settings_.verbatim || reads_fields(settings_), first_column);
  }

  bool place(std::size_t slot) override {
    Block& block = blocks_[slot];
    placement_.place(block);
    if (placement_.first_column_known && !first_column_known_.load(std::memory_order_relaxed)) {
      first_column_ = placement_.first_column;
      first_column_known_.store(true, std::memory_order_release);
    }
    return !block.failed();
  }

  // A block of a file whose last line runs to the input's end finds so only
  // when it is read; the blocks claimed after it are empty.
  bool ends_input(std::size_t slot) const override { return blocks_[slot].read.ends_input; }

  void finish(std::size_t slot) override {
    Block& block = blocks_[slot];
    select_and_format(block, settings_, placement_.first_row);
    block.give_back();
  }

  bool stores_anywhere() const override { return at_offsets_; }
  void settle(std::size_t slot) override {
    // The first block is claimed, and the skipped lines with it, by now.
    if (!opened_) {
      opened_ = true;
      const LongLineCopy copied = offsets_.open(head());
      head_status_ = copied == LongLineCopy::copied       ? WriteStatus::written
                     : copied == LongLineCopy::unreadable ? WriteStatus::unreadable
                                                          : WriteStatus::sink_failed;
    }
    offsets_.settle(blocks_[slot]);
  }
  void store(std::size_t slot) override { offsets_.store(blocks_[slot]); }

  bool write(std::size_t slot) override {
    Block& block = blocks_[slot];
    block.give_back();  // a failed block is never finished
    if (block.failed()) return end(block);
    if (!at_offsets_ && !opened_) {
      opened_ = true;
      head_status_ = ordered_.open(head());
    }
    if (head_status_ != WriteStatus::written) return end(block, head_status_);
    lines_ += block.scan.parsed.count;
    const WriteStatus status = at_offsets_ ? stored(block) : ordered_.write(block);
    if (status != WriteStatus::written) return end(block, status);
    rows_.note(block);
    loose_.note(block, settings_.skip_lines);
    tally_rounding(block);
    beyond_longitude_latitude_ =
        beyond_longitude_latitude_ || block.output.beyond_longitude_latitude;
    if (block.output.misplaced.found) return end(block);
    if (block.read.ends_input) {
      const std::string tail = settings_.verbatim ? std::string() : form_tail(settings_.form);
      const WriteStatus finished =
          at_offsets_ ? (offsets_.finish(tail) ? WriteStatus::written : WriteStatus::sink_failed)
                      : ordered_.finish(lines_, block.place.width_after, steps_of(settings_),
                                        settings_, tail);
      if (finished != WriteStatus::written) return end(block, finished);
    }
    if (settings_.on_written)
      settings_.on_written(block.read.skipped + block.read.input_bytes, block.scan.parsed.count);
    return block.read.ends_input ? end(block) : true;
  }

  const ThinResult& result() const { return result_; }

  // The blocks' memory, once the run is over; the stages are not used after.
  // Their long lines' temporary files go now, not with the memory.
  std::unique_ptr<BlockMemory> release_memory() {
    for (Block& block : memory_->blocks) block.long_line_file.reset();
    return std::move(memory_);
  }

 private:
  // What the output opens with: the skipped lines when they are copied,
  // from where they were kept, then the form's head.
  PassedText head() {
    return [this](const std::function<bool(const char*, std::size_t)>& put) {
      const LongLineCopy copied = reader_.pass_skipped(put);
      if (copied != LongLineCopy::copied) return copied;
      const std::string form =
          settings_.verbatim ? std::string() : form_head(settings_.form, settings_.frame);
      return form.empty() || put(form.data(), form.size()) ? LongLineCopy::copied
                                                           : LongLineCopy::refused;
    };
  }

  static WriteStatus stored(const Block& block) {
    return block.store.stored       ? WriteStatus::written
           : block.store.unreadable ? WriteStatus::unreadable
                                    : WriteStatus::sink_failed;
  }

  // The kept reals the six digits changed, of the rows written: a row still
  // open after a block is counted once a later block completes it, never
  // when the input ends first (its points are dropped).
  void tally_rounding(const Block& block) {
    if (open_row_end_ != 0 && block.place.first_index + block.scan.parsed.count >= open_row_end_) {
      rounding_.add(open_row_rounding_);
      open_row_rounding_ = RoundingTally{};
      open_row_end_ = 0;
    }
    rounding_.add(block.output.rounding);
    if (block.output.held_row_end != 0) {
      open_row_rounding_.add(block.output.held_rounding);
      open_row_end_ = block.output.held_row_end;
    }
  }

  bool end(const Block& block, WriteStatus status = WriteStatus::written) {
    // Workers may still settle later blocks' offsets when a run ends early;
    // the output of such a run is discarded anyway.
    const bool finished = block.read.ends_input && status == WriteStatus::written;
    const std::uint64_t bytes = !at_offsets_ ? ordered_.bytes_written()
                                : finished   ? offsets_.bytes_written()
                                             : 0;
    result_ = outcome_of(block, lines_, settings_, bytes, rows_, loose_, placement_.first_row);
    result_.rounding = rounding_;
    result_.rounding.add(ordered_.edge_rounding());
    result_.beyond_longitude_latitude =
        beyond_longitude_latitude_ || ordered_.edges_beyond_longitude_latitude();
    if (status == WriteStatus::sink_failed) result_.outcome = ThinOutcome::write_failed;
    if (status == WriteStatus::unreadable) result_.outcome = ThinOutcome::unreadable;
    return false;
  }

  const ThinSettings& settings_;
  std::unique_ptr<BlockMemory> memory_;
  ReadBuffers& buffers_;  // lent by the one thread that is claiming
  SharedSink sink_;
  BlockReader reader_;     // used by the one thread that is claiming
  Placement placement_;    // used by the one thread that is placing
  // The grid's first column for the parse stage: written once by the
  // thread placing, before first_column_known_ is set; read by any after.
  double first_column_ = 0;
  std::atomic<bool> first_column_known_{false};
  const bool at_offsets_;  // the output is written at offsets, not in order
  OrderedWriter ordered_;  // used by the one thread that is writing
  OffsetWriter offsets_;   // settled by one thread at a time; stored by any
  RowBreakNotes rows_;     // used by the one thread that is writing
  LooseLineNotes loose_;   // used by the one thread that is writing
  // used by the one thread that is writing
  RoundingTally rounding_;
  RoundingTally open_row_rounding_;
  bool beyond_longitude_latitude_ = false;
  std::uint64_t open_row_end_ = 0;
  std::vector<Block>& blocks_;
  std::uint64_t lines_ = 0;  // points in the blocks written
  bool opened_ = false;      // the head is written (by the thread writing or settling)
  WriteStatus head_status_ = WriteStatus::written;
  ThinResult result_;
};

}  // namespace

unsigned hardware_threads() {
  static const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
  return threads;
}

ThinResult thin_stream(ByteSource& source, ByteSink& sink, const ThinSettings& settings) {
  try {
    // A file of a few blocks keeps no more threads busy than it has blocks;
    // starting the others would cost more than the whole run.
    unsigned threads = thread_cap(settings.threads);
    std::uint64_t input_size = 0;
    if (source.size(input_size)) {
      threads = static_cast<unsigned>(std::min<std::uint64_t>(
          threads, std::max<std::uint64_t>(
                       BlockReader::nominal_blocks(input_size, settings.block_size), 1)));
    }
    ScheduleSettings schedule;
    schedule.workers = threads - 1;
    schedule.slots = slot_count(threads);
    ThinningStages stages(source, sink, settings, schedule.slots, threads);
    const std::exception_ptr error = run_blocks(stages, schedule);
    if (error) std::rethrow_exception(error);
    ThinResult result = stages.result();
    if (settings.memory_left_to_exit) leave_to_exit(stages.release_memory());
    return result;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Whatever stage, on whichever thread, could not have its memory.
  ThinResult result;
  result.outcome = ThinOutcome::out_of_memory;
  return result;
}

}  // namespace gridsift
