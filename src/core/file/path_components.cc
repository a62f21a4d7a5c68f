/*
 * Splits path text at slashes, sorts each piece into one of four kinds, and applies pieces one at
 * a time to a list of names. Stepping and the search for ".." share the same kind test, so they
 * agree on what a parent component is. It works on text alone and consults no file system.
 */
#include "core/file/path_components.h"

#include <algorithm>

namespace quelt {

// The views point into the caller's text, which must outlive the result.
std::vector<std::string_view> slash_components(std::string_view text) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      components.push_back(text.substr(start));
      return components;
    }
    components.push_back(text.substr(start, slash - start));
    // After a trailing slash start equals text.size(), which substr accepts and answers with an
    // empty view.
    start = slash + 1;
  }
}

PathComponentKind path_component_kind(std::string_view component) {
  if (component.empty()) return PathComponentKind::Empty;
  if (component == ".") return PathComponentKind::Current;
  if (component == "..") return PathComponentKind::Parent;
  return PathComponentKind::Name;
}

bool step_path_components(std::vector<std::string>& names, std::string_view component) {
  switch (path_component_kind(component)) {
    case PathComponentKind::Empty:
      return false;
    case PathComponentKind::Current:
      break;
    case PathComponentKind::Parent:
      if (!names.empty()) names.pop_back();
      break;
    case PathComponentKind::Name:
      names.emplace_back(component);
      break;
  }
  return true;
}

bool has_parent_component(std::string_view text) {
  const std::vector<std::string_view> components = slash_components(text);
  return std::ranges::any_of(components, [](std::string_view component) {
    return path_component_kind(component) == PathComponentKind::Parent;
  });
}

}  // namespace quelt
