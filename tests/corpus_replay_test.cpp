// Every input in the fuzz corpus, replayed through the fuzz targets' checks,
// so that a finding once fixed stays fixed. A failing check aborts the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/checks.h"

namespace {

namespace fs = std::filesystem;

struct Target {
  const char* corpus;
  void (*check)(const std::uint8_t*, std::size_t);
};

TEST(CorpusReplay, EveryCorpusInputPassesItsTargetsChecks) {
  const Target targets[] = {
      {"line", gridsift::testing_support::check_line_parser},
      {"file", gridsift::testing_support::check_whole_path},
      {"compressed", gridsift::testing_support::check_decoding},
#ifndef _WIN32  // MinGW's strtod is no trustworthy reference
      {"differential", gridsift::testing_support::check_against_reference},
#endif
  };
  for (const Target& target : targets) {
    const fs::path directory = fs::path(GRIDSIFT_CORPUS_DIR) / target.corpus;
    int replayed = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
      SCOPED_TRACE(entry.path().string());
      target.check(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++replayed;
    }
    EXPECT_GT(replayed, 0) << "no corpus in " << directory;
  }
}

}  // namespace
