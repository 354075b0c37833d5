#include <csignal>
#include <cstddef>
#include <exception>
#include <iostream>

#include "cli/run.h"
#include "system/system.h"

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A write beyond the file size limit then fails with "File too large" and
  // is reported like any failed write, instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // The workers need little stack. With the C library's default of 8 MiB
  // each, ending a run on 8 threads took 1 ms more (glibc hands such stacks
  // back to the system one by one, unmapping those beyond its cache of
  // 40 MiB), where 1 MiB stacks end within 0.2 ms.
  gridsift::system::set_thread_stack_size(std::size_t{1} << 20);
  // Whatever escapes every handler still removes the temporary file and ends
  // with a documented status.
  std::set_terminate(gridsift::end_after_unexpected_failure);
  int status = gridsift::kExitWriteError;
  try {
    status = gridsift::run(gridsift::system::command_line_arguments(argc, argv), std::cout,
                           std::cerr, gridsift::system::standard_error_is_terminal());
  } catch (...) {
    // run() reports its own failures; one outside it (reading the command
    // line) has no output yet to clean up.
    gridsift::end_after_unexpected_failure();
  }
  std::cout.flush();
  std::cerr.flush();
  return status;
}
