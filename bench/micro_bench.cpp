// Micro-benchmarks of the two per-point stages, so that a change to the line
// parser or to the writer is measured on its own.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "pointfile/format.h"
#include "pointfile/input_block.h"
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
  for (auto _ : state) {
    benchmark::DoNotOptimize(gridsift::parse_point_line(lines[i]));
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
