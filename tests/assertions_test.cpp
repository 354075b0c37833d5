#include "pointfile/assertions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "pointfile/cpu_kernels.h"
#include "pointfile/input_block.h"
#include "pointfile/number_scanners.h"
#include "pointfile/parse_error.h"
#include "testing/throwing_conversions.h"
#include "thinning/grid_rules.h"
#include "thinning/thinning.h"

namespace gridsift {
namespace {

struct BrokenPrecondition {
  std::string what;
  std::function<void()> call;
  std::string message;  // the condition as the check names it
};

// Each precondition the code checks stops the program with the condition
// named, instead of going on with a wrong value or undefined behaviour.
TEST(Assertions, ABrokenPreconditionStopsTheProgramAndNamesTheCondition) {
  if (!GRIDSIFT_ASSERTIONS) GTEST_SKIP() << "the checks are off in this build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const BrokenPrecondition cases[] = {
    {"a row step of 0",
     [] {
       std::uint32_t kept[8];
       GridSteps steps;
       steps.row_step = 0;
       static_cast<void>(select_kept(RunPlace{0, 8, 4, 4}, steps, kept));
     },
     "steps.row_step >= 1"},
    {"a column step of 0",
     [] {
       std::uint64_t kept[8];
       GridSteps steps;
       steps.column_step = 0;
       static_cast<void>(kept_indices(4, 2, steps, 0, 8, kept));
     },
     "steps.column_step >= 1"},
    {"an axis step of 0",
     [] {
       static_cast<void>(axis_kept_count(10, AxisRule{0, false}));
     },
     "rule.step >= 1"},
    {"a block beyond the buffer's room",
     [] {
       InputBlockBuffer buffer;
       buffer.reserve(16);
       static_cast<void>(buffer.block(buffer.room() + 1));
     },
     "size <= room_"},
    {"a block of a buffer never given room", [] { static_cast<void>(InputBlockBuffer().block(0)); },
     "data_ != nullptr"},
    {"the lowest bit of no bits", [] { static_cast<void>(kernels::ByteTier::lowest_bit(0)); },
     "bits != 0"},
    {"an error that is none", [] { throw_parse_error(ParseError{}); },
     "error.code != ParseErrorCode::none"},
#if defined(__SIZEOF_INT128__)
    {"a quotient of no digits", [] { static_cast<void>(scanners::divide_by_power_of_ten(0, 3)); },
     "digits != 0"},
    {"a quotient by 10^23", [] { static_cast<void>(scanners::divide_by_power_of_ten(7, 23)); },
     "k <= kLargestExactPowerOfTen"},
#endif
  };
  for (const BrokenPrecondition& c : cases) {
    EXPECT_DEATH(c.call(), "gridsift: internal check failed: .*" + c.message) << c.what;
  }
}

}  // namespace
}  // namespace gridsift
