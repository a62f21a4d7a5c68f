// The components of a "/"-separated path text and what each one is. One
// reader for every place that takes a path apart; each caller keeps its own
// rule about which components it refuses, skips or follows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

// The text split at every "/", the piece after the last one included: ""
// is one empty component, "a/" is "a" and "", "/a" is "" and "a".
std::vector<std::string_view> slash_components(std::string_view text);

enum class PathComponentKind : std::uint8_t {
  Empty,    // ""
  Current,  // "."
  Parent,   // ".."
  Name,     // anything else
};

PathComponentKind path_component_kind(std::string_view component);

// Whether the component is a name: not empty, "." or "..".
inline bool is_name_component(std::string_view component) {
  return path_component_kind(component) == PathComponentKind::Name;
}

// Steps a list of names by one component of a relative path: "." leaves it,
// ".." drops its last name (nothing at the top), a name is appended. An
// empty component changes nothing and answers false: callers skip it or
// refuse the path.
bool step_path_components(std::vector<std::string>& names, std::string_view component);

// Whether any "/"-separated component of the text is "..".
bool has_parent_component(std::string_view text);

}  // namespace quelt
