// GRIDSIFT_ASSERT(condition): a precondition the code relies on, checked where
// checks are on, and compiled to nothing (the condition not evaluated) where
// they are off. Checks are on in builds without NDEBUG (debug builds) and
// where GRIDSIFT_ASSERTIONS is 1 (the sanitize, tsan and fuzz presets; the
// CMake option of that name); off in release builds. A failed check names
// the condition, its file and line on standard error and aborts: it marks a
// fault in the program, never in its input.
//
// The whole program must be built with the same setting: it changes inline
// functions of the headers.
#pragma once

#if !defined(GRIDSIFT_ASSERTIONS)
#if defined(NDEBUG)
#define GRIDSIFT_ASSERTIONS 0
#else
#define GRIDSIFT_ASSERTIONS 1
#endif
#endif

namespace gridsift {

// Reports the failed check and aborts. For GRIDSIFT_ASSERT only.
[[noreturn]] void assertion_failed(const char* condition, const char* file, int line) noexcept;

}  // namespace gridsift

#if GRIDSIFT_ASSERTIONS
#define GRIDSIFT_ASSERT(condition)    \
  ((condition) ? static_cast<void>(0) \
               : ::gridsift::assertion_failed(#condition, __FILE__, __LINE__))
#else
// sizeof keeps the condition's names used without evaluating it.
#define GRIDSIFT_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#endif
