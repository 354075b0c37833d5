#include <csignal>
#include <iostream>
#include <new>

#include "cli/platform.h"
#include "cli/run.h"

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A write beyond the file size limit then fails with "File too large" and
  // is reported like any failed write, instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  int status = gridsift::kExitTooLarge;
  try {
    status = gridsift::run(gridsift::command_line_arguments(argc, argv), std::cout, std::cerr,
                           gridsift::standard_error_is_terminal());
  } catch (const std::bad_alloc&) {
    // The data path reports its own memory failures; running out of memory
    // anywhere else means the same thing to the user.
    std::cout << "ERROR: input gcp file is too large\n";
  }
  std::cout.flush();
  std::cerr.flush();
  return status;
}
