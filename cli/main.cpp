#include <iostream>
#include <new>

#include "cli/platform.h"
#include "cli/run.h"

int main(int argc, char** argv) {
  int status = gridsift::kExitTooLarge;
  try {
    status = gridsift::run(gridsift::command_line_arguments(argc, argv), std::cout);
  } catch (const std::bad_alloc&) {
    // The table's own allocation is handled while loading; running out of
    // memory anywhere else means the same thing to the user.
    std::cout << "ERROR: input gcp file is too large\n";
  }
  std::cout.flush();
  return status;
}
