#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/run.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = gridsift::kExitTooLarge;
  try {
    status = gridsift::run(args, std::cout);
  } catch (const std::bad_alloc&) {
    // The table's own allocation is handled while loading; running out of
    // memory anywhere else means the same thing to the user.
    std::cout << "ERROR: input gcp file is too large\n";
  }
  std::cout.flush();
  return status;
}
