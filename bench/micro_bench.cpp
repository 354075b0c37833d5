// Micro-benchmarks of the two per-point stages, so that a change to the line
// parser or to the writer is measured on its own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pointfile/format.h"
#include "pointfile/input_block.h"
#include "pointfile/line_kernels.h"
#include "pointfile/line_reader.h"

namespace {

// Lines in the form of the benchmark grid, plus some with decimal commas,
// tabs and long mantissas, which take the slower paths.
std::vector<std::string> sample_lines(bool unusual) {
  std::vector<std::string> lines;
  lines.reserve(4096);
  for (int i = 0; i < 4096; ++i) {
    std::string line = std::to_string(i % 4000);
    line += unusual ? '\t' : ' ';
    line += std::to_string(i * 10);
    line += unusual ? ';' : ' ';
    line += "45.";
    line += std::to_string(1000000 + i * 7919 % 9000000);
    if (unusual) line += "12345678901234567890";
    line += " -11.";
    line += std::to_string(6000000 + i * 104729 % 4000000);
    if (unusual) line += "e-3";
    lines.push_back(std::move(line));
  }
  return lines;
}

void BM_ParsePointLine(benchmark::State& state) {
  const std::vector<std::string> lines = sample_lines(state.range(0) != 0);
  std::size_t i = 0;
  gridsift::GridPoint point{};
  for (auto _ : state) {
    const std::string& line = lines[i];
    benchmark::DoNotOptimize(
        gridsift::parse_point_line_in_buffer(line, line.data() + line.size(), point));
    benchmark::DoNotOptimize(point);
    i = (i + 1) % lines.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParsePointLine)->Arg(0)->Arg(1)->ArgName("unusual");

// The fast reader over a block of common lines, as the data path hands it over.
void BM_ParseCommonLines(benchmark::State& state) {
  std::string buffer;
  for (const std::string& line : sample_lines(false)) buffer += line + '\n';
  const std::size_t data_size = buffer.size();
  buffer += std::string(gridsift::kBlockSlack, gridsift::kSentinelInside);
  std::vector<gridsift::GridPoint> points(4096);
  for (auto _ : state) {
    std::size_t taken = 0;
    benchmark::DoNotOptimize(gridsift::parse_common_lines(buffer.data(), buffer.data() + data_size,
                                                          points.data(), points.size(), taken));
    benchmark::ClobberMemory();
    if (taken != points.size()) state.SkipWithError("a common line was left to the general path");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * points.size()));
}
BENCHMARK(BM_ParseCommonLines);

// A block of grid lines as bench/generate_grid writes them, in input block
// storage: rows of `width` points, about 512 KB in all.
struct GridBlock {
  gridsift::InputBlockBuffer buffer;
  std::size_t size = 0;
  std::size_t lines = 0;
};

// The row width of the blocks the stages below are measured on.
constexpr std::size_t kBlockWidth = 2000;

GridBlock grid_block(long width) {
  std::string text;
  std::uint64_t random = 12345;
  long lines = 0;
  while (text.size() < (std::size_t{1} << 19)) {
    const long c = lines % width;
    const long r = lines / width;
    random = random * 6364136223846793005ULL + 1442695040888963407ULL;
    const long jitter = static_cast<long>((random >> 33) % 100000);
    const long third = 450000000 + c * 1234 + jitter;
    const long fourth = 116000000 + r * 987 + jitter / 3;
    char line[64];
    std::snprintf(line, sizeof line, "%ld %ld %ld.%07ld -%ld.%07ld\n", c, r * 10, third / 10000000,
                  third % 10000000, fourth / 10000000, fourth % 10000000);
    text += line;
    ++lines;
  }
  GridBlock block;
  block.buffer.reserve(text.size());
  std::memcpy(block.buffer.data(), text.data(), text.size());
  block.size = text.size();
  block.lines = static_cast<std::size_t>(lines);
  return block;
}

// Runs the benchmark with the tier its argument names, or skips it where
// the CPU lacks that tier; the tier in use before is back afterwards.
bool use_tier(benchmark::State& state, gridsift::KernelTier& previous) {
  previous = gridsift::active_kernel_tier();
  const auto tier = static_cast<gridsift::KernelTier>(state.range(0));
  state.SetLabel(gridsift::kernel_tier_name(tier));
  if (gridsift::select_kernel_tier(tier)) return true;
  state.SkipWithError("the CPU lacks this tier");
  return false;
}

void tier_arguments(benchmark::internal::Benchmark* benchmark) {
  for (const gridsift::KernelTier tier : gridsift::kAllKernelTiers) {
    benchmark->Arg(static_cast<int>(tier));
  }
  benchmark->ArgName("tier");
}

// The stages of the data path over a block, each run on the tier its first
// argument names; items are the block's lines, whatever the stage does with
// them. A stage is built from the block and the benchmark's state, and its
// run returns false where a line it should have taken failed.

// Every line of a block converted: what the data path did before it checked
// lines apart from converting the kept ones.
struct ParseLines {
  std::vector<gridsift::GridPoint> points;

  ParseLines(const GridBlock& block, const benchmark::State& /*state*/)
      : points(gridsift::max_points_in_block(block.size)) {}

  bool run(GridBlock& block) {
    const gridsift::ParsedLines parsed =
        gridsift::parse_lines(block.buffer.block(block.size), false, points.data());
    benchmark::DoNotOptimize(parsed.count);
    return parsed.count == block.lines;
  }
};

// Every line of a block checked and counted, none converted.
struct ScanLines {
  std::vector<std::uint32_t> first_column_lines;

  ScanLines(const GridBlock& block, const benchmark::State& /*state*/)
      : first_column_lines(gridsift::max_points_in_block(block.size)) {}

  bool run(GridBlock& block) {
    const gridsift::LineScan scan =
        gridsift::scan_lines(block.buffer.block(block.size), false, first_column_lines.data());
    benchmark::DoNotOptimize(scan.lines);
    return scan.lines == block.lines;
  }
};

// The kept lines of a block converted, at the step of the second argument.
struct ConvertKeptLines {
  std::vector<std::uint32_t> kept;
  std::vector<gridsift::GridPoint> points;

  ConvertKeptLines(const GridBlock& block, const benchmark::State& state) {
    const auto step = static_cast<std::size_t>(state.range(1));
    for (std::size_t i = 0; i < block.lines; ++i) {
      if (i / kBlockWidth % step == 0 && i % kBlockWidth % step == 0)
        kept.push_back(static_cast<std::uint32_t>(i));
    }
    points.resize(kept.size());
  }

  // Conversion takes lines already found valid: it cannot fail.
  bool run(GridBlock& block) {
    gridsift::convert_lines(block.buffer.block(block.size), false, kept.data(), kept.size(),
                            points.data());
    return true;
  }
};

template <typename Stage>
void BM_BlockStage(benchmark::State& state) {
  gridsift::KernelTier previous{};
  if (!use_tier(state, previous)) return;
  GridBlock block = grid_block(static_cast<long>(kBlockWidth));
  Stage stage(block, state);
  for (auto _ : state) {
    const bool taken = stage.run(block);
    benchmark::ClobberMemory();
    if (!taken) state.SkipWithError("a line failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * block.lines));
  gridsift::select_kernel_tier(previous);
}
BENCHMARK_TEMPLATE(BM_BlockStage, ParseLines)->Name("BM_ParseLines")->Apply(tier_arguments);
BENCHMARK_TEMPLATE(BM_BlockStage, ScanLines)->Name("BM_ScanLines")->Apply(tier_arguments);
// At step 2 and step 1000 on the rows of the block.
BENCHMARK_TEMPLATE(BM_BlockStage, ConvertKeptLines)
    ->Name("BM_ConvertKeptLines")
    ->ArgsProduct({{0, 1, 2, 3}, {2, 1000}})
    ->ArgNames({"tier", "step"});

// The formatter as the data path runs it: point after point into one buffer.
void BM_FormatPoint(benchmark::State& state) {
  std::vector<gridsift::GridPoint> points;
  points.reserve(4096);
  for (int i = 0; i < 4096; ++i) {
    points.push_back(gridsift::GridPoint{i % 4000, i * 10, -11.6 - i * 1.37e-5, 45.0 + i * 2.1e-5});
  }
  std::vector<char> text(points.size() * gridsift::kMaxPointText);
  char* out = text.data();
  std::size_t i = 0;
  for (auto _ : state) {
    out = gridsift::format_point(out, points[i]);
    if (++i == points.size()) {
      benchmark::DoNotOptimize(text.data());
      benchmark::ClobberMemory();
      i = 0;
      out = text.data();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FormatPoint);

}  // namespace

BENCHMARK_MAIN();
