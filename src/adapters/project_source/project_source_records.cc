/*
 * Opens a directory as its own file-system root, and leads from a prepared function back to the
 * member document it came from.
 */
#include "adapters/project_source/project_source_records.h"

#include <utility>

#include "adapters/file_resolver/file_resolver.h"

namespace quelt {

std::expected<ResourceReader, FileResolveError> open_directory_resources(
    std::string_view directory) {
  const std::string root(directory);
  auto opened = open_resolver_root(root, root, {});
  if (!opened) return std::unexpected(std::move(opened.error()));
  return new_file_resource_reader(std::move(opened->resolver), std::move(opened->base));
}

std::optional<FunctionMember> find_function_member(const PreparedProject& project,
                                                   std::size_t index) {
  // The index counts prepared functions, while a member carries its place in the project file.
  // With positions 0 and 2, index 1 looks for the function member whose position is 2, so the two
  // numbers must not be swapped.
  const std::vector<std::uint64_t>& positions = project.index.function_positions;
  if (index >= positions.size()) return std::nullopt;
  for (const ProjectSourceDocument& member : project.sources) {
    if (member.kind == ProjectFileKind::Function && member.position == positions[index]) {
      return FunctionMember{member.document.get(), member.position};
    }
  }
  return std::nullopt;
}

std::string render_function_entry_path(std::uint64_t position) {
  return "functions[" + std::to_string(position) + "]";
}

}  // namespace quelt
