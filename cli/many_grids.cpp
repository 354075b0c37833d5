#include "cli/many_grids.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "cli/exit_status.h"
#include "cli/grid_run.h"
#include "cli/interruption.h"
#include "cli/progress.h"
#include "cli/reason.h"
#include "cli/run.h"
#include "compression/compression.h"
#include "pipeline/pipeline.h"
#include "system/system.h"

namespace gridsift {
namespace {

namespace fs = std::filesystem;

// A grid of fewer bytes than this per thread has too few blocks to keep every
// thread busy: it runs on one thread, beside other such grids.
constexpr std::uint64_t kLargeGridBytesPerThread = std::uint64_t{1} << 20;

// The blocks of a grid run on one thread beside others: a quarter of a run's
// own, so that each thread's memory is a quarter too. Every page of it is
// touched for the first time in the thread's first grid, and each such touch
// costs more than reading the page's bytes (on virtual machines above all,
// and the more threads touch new pages at once); the few more reads cost
// less, and the smaller blocks stay in the core's cache with their values.
constexpr std::size_t kSideBySideBlockSize = std::size_t{1} << 16;

// The most files one grid's run holds open at once: its input, its
// temporary file, the existing output (examined beside the temporary file
// as it is made, and held to be written in place), a spill file for rows
// held back beyond memory, and a spill file for lines longer than a block
// or the look at how many lines an emptied output had.
constexpr std::uint64_t kFilesPerGrid = 5;
// Kept free for what the process opens beside the grids' runs.
constexpr std::uint64_t kFilesKept = 2;

// How many grids may run at once, up to `wanted`, within the descriptors
// the process may still open: one at the least, whose open then fails as
// what it is where even that one finds no room.
std::size_t grids_at_once(std::size_t wanted) {
  if (wanted <= 1) return wanted;
  const std::uint64_t room =
      system::files_left_to_open(std::uint64_t{wanted} * kFilesPerGrid + kFilesKept);
  const std::uint64_t fit = room > kFilesKept ? (room - kFilesKept) / kFilesPerGrid : 0;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(fit, 1, wanted));
}

// The last part of a path as typed.
std::string file_name_of(const std::string& text) {
  const auto last = std::find_if(text.rbegin(), text.rend(), system::is_path_separator);
  return std::string(last.base(), text.end());
}

// The keys by which outputs and inputs are compared: the path with symbolic
// links and other spellings of its existing part resolved, and case ignored
// where file names ignore it (two outputs that differ in case only are one
// file on Windows). Made from the path, not the file's identity
// (system::identity_of): the outputs need not exist yet. A grid's files
// share a few folders: each folder is resolved once, and a file's own name
// needs resolving only when it is a symbolic link, which one look at the
// file says (the path's every part would cost a look or two per grid).
class PathKeys {
 public:
  // The key of `text`; `status` is what the file is, its links followed.
  fs::path key(const std::string& text, fs::file_status& status) {
    std::error_code error;
    fs::path path = fs::absolute(system::path_from_argument(text), error);
    if (error) path = system::path_from_argument(text);
    status = fs::symlink_status(path, error);
    // A link leads to the file an output through it is written to, also a
    // missing one (as OutputFile follows it).
    constexpr int kMaxLinks = 40;  // as the kernel's own limit
    for (int hops = 0; fs::is_symlink(status) && hops < kMaxLinks; ++hops) {
      const fs::path next = fs::read_symlink(path, error);
      if (error) break;
      path = next.is_absolute() ? next : path.parent_path() / next;
      status = fs::symlink_status(path, error);
    }
    const fs::path name = path.filename();
    if (fs::is_symlink(status) || name.empty() || name == "." || name == "..") {
      return resolved(path);
    }
    fs::path& folder = folders_[path.parent_path()];
    if (folder.empty()) folder = resolved(path.parent_path());
    return system::case_folded((folder / name).lexically_normal());
  }

 private:
  // The part that does not exist yet (the output) is taken as spelled.
  static fs::path resolved(const fs::path& path) {
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(path, error);
    return system::case_folded((error ? path : canonical).lexically_normal());
  }

  std::map<fs::path, fs::path> folders_;  // as spelled, absolute: resolved
};

struct Grid {
  std::string input;
  std::string output;
  std::uint64_t size = 0;  // 0 when unknown (not a regular file)
  int status = kExitSuccess;
  std::string reason;  // a failed grid's first message, without "ERROR: "
};

// `text`'s lines that start with `lead` ("ERROR: ", "gridsift: ") and name
// neither the grid's input nor its output there, with the input's name after
// `lead`: among many grids' messages each says whose it is.
std::string naming_the_grid(const std::string& text, const std::string& lead, const Grid& grid) {
  std::string named;
  named.reserve(text.size() + grid.input.size() + 2);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
    const std::string_view line(text.data() + start, end - start);
    const std::string_view rest = line.substr(std::min(lead.size(), line.size()));
    const auto names = [&](const std::string& path) {
      return rest.size() > path.size() && rest.compare(0, path.size(), path) == 0 &&
             rest[path.size()] == ':';
    };
    if (line.compare(0, lead.size(), lead) == 0 && !names(grid.input) && !names(grid.output)) {
      named.append(lead).append(grid.input).append(": ").append(rest);
    } else {
      named.append(line);
    }
    start = end;
  }
  return named;
}

// What a failed grid's first message says, or, when it wrote none, what its
// status means.
std::string reason_of(const std::string& messages, int status) {
  constexpr std::string_view kLead = "ERROR: ";
  if (messages.compare(0, kLead.size(), kLead) == 0) {
    return messages.substr(kLead.size(), messages.find('\n') - kLead.size());
  }
  for (const ExitStatusRow& row : exit_status_table()) {
    if (row.status == status) return std::string(row.help);
  }
  return std::string();
}

// Refuses two grids whose outputs meet before anything is written: one
// output for two inputs, or one grid's output another's input. Empty when
// none meet, otherwise the message line. Notes each grid's size on the way.
std::string meeting_outputs(std::vector<Grid>& grids) {
  PathKeys keys;
  fs::file_status status;
  std::map<fs::path, std::size_t> writers;
  for (std::size_t i = 0; i < grids.size(); ++i) {
    const auto [found, added] = writers.emplace(keys.key(grids[i].output, status), i);
    if (!added) {
      return "ERROR: " + grids[found->second].input + " and " + grids[i].input +
             " would both write " + grids[i].output;
    }
  }
  for (Grid& grid : grids) {
    const auto found = writers.find(keys.key(grid.input, status));
    // A grid that is its own output is refused by its own run.
    if (found != writers.end() && grids[found->second].input != grid.input) {
      return "ERROR: " + grid.input + " is read as a grid and written as the output of " +
             grids[found->second].input;
    }
    std::error_code error;
    const fs::path path = system::path_from_argument(grid.input);
    if (fs::is_regular_file(status)) {
      const std::uintmax_t size = fs::file_size(path, error);
      if (!error) grid.size = size;
    }
  }
  return std::string();
}

// Each grid's run frees its buffers when it ends and the next one takes as
// much again: kept by the allocator instead of handed back to the system,
// they are reused without a page fault for each page (which costs more than
// reading the page's bytes, on virtual machines above all). And each thread's
// memory is made usable in one step of a few megabytes, not grown a page or
// a few at a time: each step holds off every thread of the process that
// meanwhile touches a page for the first time, the system's reads into new
// buffers among them.
void keep_freed_memory() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_TOP_PAD, 4 << 20);
#endif
}

class GridsRun {
 public:
  GridsRun(const Request& request, std::vector<Grid>& grids, std::ostream& messages,
           std::ostream& diagnostics, ProgressMeter& progress)
      : request_(request),
        grids_(grids),
        left_(grids.size()),
        messages_(messages),
        diagnostics_(diagnostics),
        progress_(progress) {}

  // Runs grid `index` on `threads` and writes what it says as one piece.
  void run(std::size_t index, unsigned threads) {
    Grid& grid = grids_[index];
    std::ostringstream messages;
    std::ostringstream diagnostics;
    GridEnd end(left_);
    try {
      Request run = request_;
      run.mode = Request::Mode::thin;
      run.grids.clear();
      run.input = grid.input;
      run.output = grid.output;
      run.settings.threads = threads;
      if (threads == 1) {
        run.settings.block_size = std::min(run.settings.block_size, kSideBySideBlockSize);
      }
      grid.status = run_grid(run, messages, diagnostics, false, &progress_, &end);
    } catch (const std::bad_alloc&) {
      // Only the copy of the request and the buffers of its messages can fail
      // here.
      grid.status = kExitTooLarge;
    }
    end.end();  // a grid whose run wrote no output
    progress_.grid_done();
    if (grid.status != kExitSuccess) grid.reason = reason_of(messages.str(), grid.status);
    if (end.rounding.values > 0) {
      const std::lock_guard<std::mutex> lock(rounding_mutex_);
      rounding_.add(end.rounding);
      ++rounded_grids_;
    }
    const std::string said = naming_the_grid(messages.str(), "ERROR: ", grid);
    const std::string told = naming_the_grid(diagnostics.str(), "gridsift: ", grid);
    progress_.write_between([&] {
      messages_ << said << std::flush;
      diagnostics_ << told << std::flush;
    });
  }

  // The values the default digits rounded in all grids, and in how many.
  const RoundingTally& rounding() const { return rounding_; }
  std::size_t rounded_grids() const { return rounded_grids_; }

 private:
  const Request& request_;
  std::vector<Grid>& grids_;
  GridsLeft left_;
  std::ostream& messages_;
  std::ostream& diagnostics_;
  ProgressMeter& progress_;
  std::mutex rounding_mutex_;
  RoundingTally rounding_;
  std::size_t rounded_grids_ = 0;
};

// Threads that run grids side by side, each grid on one thread. They start
// before the grids are checked, so that their start (a stack and memory of
// their own each, which stall every thread of the process that touches new
// memory meanwhile) overlaps the checks instead of the grids' first blocks;
// they wait until run() hands them the grids, or end when it never does.
class SideBySide {
 public:
  // `workers` threads in all, the one that calls run() among them.
  explicit SideBySide(std::size_t workers) {
    for (std::size_t i = 1; i < workers; ++i) {
      try {
        threads_.emplace_back([this] { wait_and_work(); });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: those started do the work
      }
    }
  }
  SideBySide(const SideBySide&) = delete;
  SideBySide& operator=(const SideBySide&) = delete;
  ~SideBySide() { end(); }

  // Runs the grids `indices` through `run`, each on one thread, and returns
  // once all have ended.
  void run(GridsRun& run, const std::vector<std::size_t>& indices) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      run_ = &run;
      indices_ = &indices;
      handed_ = true;
    }
    handed_out_.notify_all();
    work();
    end();
  }

 private:
  void end() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      handed_ = true;  // with no grids when run() never came
    }
    handed_out_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  void wait_and_work() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      handed_out_.wait(lock, [this] { return handed_; });
    }
    work();
  }

  void work() {
    if (indices_ == nullptr) return;
    for (std::size_t taken = next_++; taken < indices_->size(); taken = next_++) {
      run_->run((*indices_)[taken], 1);
    }
  }

  std::mutex mutex_;
  std::condition_variable handed_out_;
  bool handed_ = false;
  GridsRun* run_ = nullptr;                            // set with handed_
  const std::vector<std::size_t>* indices_ = nullptr;  // set with handed_
  std::atomic<std::size_t> next_{0};
  std::vector<std::thread> threads_;
};

}  // namespace

std::string_view compression_ending(std::string_view name) {
  const std::string_view ending = extension_of(compression_of_name(name));
  // A name that is no more than the ending is no compressed grid's.
  return name.size() > ending.size() ? ending : std::string_view();
}

std::string grid_output_path(const std::string& input_text, const std::string& output_dir,
                             const std::string& suffix) {
  std::string name = output_dir.empty() ? input_text : file_name_of(input_text);
  const std::size_t ending = compression_ending(name).size();
  // An ending gridsift cannot write (.bz2, or .xz in a build without xz)
  // goes: the output is then plain text, which its name says.
  const bool kept = ending == 0 || can_write(compression_of_name(name));
  name.insert(name.size() - ending, suffix);
  if (!kept) name.erase(name.size() - ending);
  if (output_dir.empty()) return name;
  // A slash separates on every system, Windows too.
  return system::is_path_separator(output_dir.back()) ? output_dir + name : output_dir + '/' + name;
}

int run_many_grids(const Request& request, std::ostream& messages, std::ostream& diagnostics,
                   bool show_progress) {
  const std::vector<std::string>& files = request.grids;
  // As thin_stream takes --threads: 0 is every thread the machine runs at
  // once, and never more than twice that.
  const unsigned hardware = hardware_threads();
  const unsigned threads =
      std::min(request.settings.threads == 0 ? hardware : request.settings.threads, 2 * hardware);
  std::vector<Grid> grids(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    grids[i].input = files[i];
    grids[i].output = grid_output_path(files[i], request.output_dir, request.suffix);
  }
  keep_freed_memory();
  // Each grid written at once holds a cleanup slot for its temporary file,
  // and its few files open.
  SideBySide side_by_side(grids_at_once(std::min<std::size_t>(
      {threads, grids.size(), static_cast<std::size_t>(interruption::kSlots)})));
  const std::string refusal = meeting_outputs(grids);
  if (!refusal.empty()) {
    messages << refusal << '\n';
    diagnostics << kTryHelp;
    return kExitBadArguments;
  }
  std::uint64_t total_bytes = 0;
  for (const Grid& grid : grids) total_bytes += grid.size;
  if (!request.output_dir.empty()) {
    std::error_code error;
    fs::create_directories(system::path_from_argument(request.output_dir), error);
    if (error) {
      messages << "ERROR: error writing output gcp file\n";
      report_reason(diagnostics, request.output_dir, error);
      return kExitWriteError;
    }
  }

  // Large grids one after the other on every thread, then the small ones
  // side by side, each on one thread: every thread has work either way.
  ProgressMeter progress(total_bytes, show_progress ? &diagnostics : nullptr,
                         std::chrono::seconds(1), std::chrono::milliseconds(250), grids.size());
  GridsRun run(request, grids, messages, diagnostics, progress);
  std::vector<std::size_t> small;
  for (std::size_t i = 0; i < grids.size(); ++i) {
    if (threads > 1 && grids[i].size >= kLargeGridBytesPerThread * threads) {
      run.run(i, threads);
    } else {
      small.push_back(i);
    }
  }
  side_by_side.run(run, small);
  progress.finish();
  if (run.rounded_grids() > 0) {
    diagnostics << "gridsift: " << rounding_note(run.rounding(), run.rounded_grids()) << '\n';
  }

  int first_status = kExitSuccess;
  std::size_t failed = 0;
  for (const Grid& grid : grids) {
    if (grid.status == kExitSuccess) continue;
    if (first_status == kExitSuccess) first_status = grid.status;
    ++failed;
    messages << "ERROR: " << grid.input << " failed with status " << grid.status << ": "
             << grid.reason << '\n';
  }
  if (failed > 0) {
    messages << "ERROR: " << failed << " of " << grids.size() << " grids failed, "
             << grids.size() - failed << " written\n";
  }
  return first_status;
}

}  // namespace gridsift
