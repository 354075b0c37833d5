#include "testing/files.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace gridsift::testing_support {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

#ifndef _WIN32
std::string quoted(const std::string& word) {
  std::string result = "'";
  for (const char c : word) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

int shell(const std::filesystem::path& dir, const std::string& command) {
  const int raw = std::system(("cd " + quoted(dir.string()) + " && { " + command + "\n}").c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}
#endif

ScratchDirectory::ScratchDirectory(const std::string& name)
    : path_(std::filesystem::temp_directory_path() /
            (name + "_" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace gridsift::testing_support
