// The small operations through which a project source resolves and records
// its files: file-system resources opened at a directory, and the function
// members of a prepared project and their entry paths in the project file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/project_source/project_source.h"

namespace quelt {

// A file-system reader rooted at the directory, resolving against it.
std::expected<ResourceReader, FileResolveError> open_directory_resources(
    std::string_view directory);

struct FunctionMember {
  const MemberDocument* document = nullptr;
  std::uint64_t position = 0;  // in the project's "functions"
};

// The function file of the prepared function at `index` (an index into the
// function positions); nothing past the list or when no function member
// carries that position.
std::optional<FunctionMember> find_function_member(const PreparedProject& project,
                                                   std::size_t index);

// "functions[<position>]".
std::string render_function_entry_path(std::uint64_t position);

}  // namespace quelt
