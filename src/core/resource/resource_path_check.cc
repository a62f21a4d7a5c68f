/*
 * Checks only the spelling of a declared path, in a fixed order that decides which problem is
 * reported when several apply: scheme first, then backslash, then empty segments.
 */
#include "core/resource/resource_path_check.h"

namespace quelt {
namespace {

bool is_scheme_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_scheme_char(char c) {
  return is_scheme_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool has_uri_scheme(std::string_view path) {
  const std::size_t colon = path.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_scheme_letter(path.front())) {
    return false;
  }
  // So "C:" and "C:a" are refused as schemes, while "C:\a" passes here and is refused for its
  // backslash.
  if (colon == 1) {
    // A drive letter counts as a scheme unless a separator follows it.
    return colon + 1 == path.size() || (path[colon + 1] != '/' && path[colon + 1] != '\\');
  }
  for (std::size_t i = 1; i < colon; ++i) {
    if (!is_scheme_char(path[i])) return false;
  }
  return true;
}

}  // namespace

std::expected<void, ResourceProblem> check_relative_resource_path(std::string_view path) {
  if (has_uri_scheme(path)) return std::unexpected(ResourceProblem::UriScheme);
  if (path.find('\\') != std::string_view::npos) {
    return std::unexpected(ResourceProblem::Backslash);
  }
  std::string_view rest = path;
  if (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
  } else if (rest.size() > 2 && is_scheme_letter(rest[0]) && rest[1] == ':' && rest[2] == '/') {
    rest.remove_prefix(3);
  }
  while (true) {
    // Because the root is already stripped, "", "/", "C:/", "a/" and "//a" all reach an empty
    // segment and are refused, whereas "/a" leaves the single segment "a".
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty()) return std::unexpected(ResourceProblem::EmptySegment);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return {};
}

}  // namespace quelt
