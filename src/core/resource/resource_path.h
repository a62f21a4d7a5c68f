// Resource path texts: the check of a path as a document declares it, and
// the joining of a declared path to the path of the document that declares
// it. Pure functions over text; nothing here touches the file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

// The verdict of the declared-path check; the numbers are the resource
// error kinds the refusals are reported as.
enum class ResourcePathVerdict : std::uint8_t {
  UriScheme = 4,     // a URL scheme, or a drive letter not followed by a separator
  Backslash = 5,     // a backslash anywhere
  EmptySegment = 6,  // an empty "/"-separated segment after the root
  Accepted = 9,
};

// The declared-path spelling check (check_relative_resource_path) as the
// port's verdict.
ResourcePathVerdict resource_path_verdict(std::string_view path);

// The components of an absolute path ("/" followed by "/"-separated
// components; empty components are kept). Nothing for a text that does not
// begin with "/".
std::optional<std::vector<std::string>> split_absolute_path(std::string_view path);

// The directory components of an absolute document path: the path without
// its last component; every remaining component must be a name (not empty,
// "." or ".."). A path holding only its root ("/") is its own directory.
std::optional<std::vector<std::string>> directory_components(std::string_view document_path);

// "/" followed by the components joined with "/".
std::string join_path_components(const std::vector<std::string>& components);

// Joins a declared path to the directory of `base` without a file resolver:
// a declared path beginning with "/" stands alone; "." and empty segments
// are skipped, ".." drops the last segment (and is ignored at the top).
// Nothing when the declared path fails the declared-path check or holds a
// NUL byte.
std::optional<std::string> join_resource_path(std::string_view base, std::string_view declared);

}  // namespace quelt
