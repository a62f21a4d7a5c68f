/*
 * Writes the program and its input into a scratch tree, runs python3 on them through a shell pipe
 * and collects standard output until it ends.
 */
#include "support/python_oracle.h"

#include <stdio.h>
#include <sys/wait.h>

#include <array>
#include <filesystem>

#include "support/temp_tree.h"

namespace quelt::testing {

std::optional<std::string> run_python(const std::string& program, const std::string& input) {
  const TempTree tree;
  tree.write("program.py", program);
  tree.write("input", input);
  const std::string command =
      "python3 '" + tree.path("program.py") + "' '" + tree.path("input") + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  std::array<char, 4096> chunk{};
  std::size_t read = 0;
  while ((read = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
    output.append(chunk.data(), read);
  const int status = ::pclose(pipe);
  // The shell starts even without python3 and then exits with 127, so that case is caught here,
  // not at popen.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace quelt::testing
