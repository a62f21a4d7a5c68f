// The spelling check of a resource path named in a document, made before the
// path is resolved: no URI, "/" as the only separator, no empty segment.
#pragma once

#include <expected>
#include <string_view>

#include "core/resource/resource_error.h"

namespace quelt {

// Accepted, or UriScheme, Backslash or EmptySegment. Absolute spellings
// ("/a", "C:/a") are accepted here, and so are "." and ".." segments: the
// resolver decides what lies where.
std::expected<void, ResourceProblem> check_relative_resource_path(std::string_view path);

}  // namespace quelt
