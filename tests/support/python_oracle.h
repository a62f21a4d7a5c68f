// Runs a short Python 3 program over an input text and answers what it
// printed: JSON texts the engine writes are checked against Python's json
// module, an independent reader and writer.
#pragma once

#include <optional>
#include <string>

namespace quelt::testing {

// The program reads the input from the file named by sys.argv[1]. Nothing
// when python3 cannot be run or the program fails.
std::optional<std::string> run_python(const std::string& program, const std::string& input);

}  // namespace quelt::testing
