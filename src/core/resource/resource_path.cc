#include "core/resource/resource_path.h"

#include "core/internal_error.h"
#include "core/resource/resource_path_check.h"

namespace quelt {

namespace {

// Splits at every "/", the piece after the last one included.
std::vector<std::string_view> split_segments(std::string_view text) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back(text.substr(start));
      return segments;
    }
    segments.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

bool is_name_component(std::string_view component) {
  return !component.empty() && component != "." && component != "..";
}

}  // namespace

ResourcePathVerdict resource_path_verdict(std::string_view path) {
  auto checked = check_relative_resource_path(path);
  if (checked) return ResourcePathVerdict::Accepted;
  switch (checked.error()) {
    case ResourceProblem::UriScheme:
      return ResourcePathVerdict::UriScheme;
    case ResourceProblem::Backslash:
      return ResourcePathVerdict::Backslash;
    case ResourceProblem::EmptySegment:
      return ResourcePathVerdict::EmptySegment;
    default:
      break;
  }
  internal_error("a declared-path check refuses only its spelling");
}

std::optional<std::vector<std::string>> split_absolute_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string> components;
  const std::string_view rest = path.substr(1);
  if (rest.empty()) return components;
  for (std::string_view segment : split_segments(rest)) components.emplace_back(segment);
  return components;
}

std::optional<std::vector<std::string>> directory_components(std::string_view document_path) {
  auto components = split_absolute_path(document_path);
  if (!components) return std::nullopt;
  if (components->empty()) return components;
  components->pop_back();
  for (const std::string& component : *components) {
    if (!is_name_component(component)) return std::nullopt;
  }
  return components;
}

std::string join_path_components(const std::vector<std::string>& components) {
  std::string text = "/";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) text += '/';
    text += components[i];
  }
  return text;
}

std::optional<std::string> join_resource_path(std::string_view base, std::string_view declared) {
  if (!check_relative_resource_path(declared)) return std::nullopt;
  if (declared.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> segments;
  if (declared.empty() || declared.front() != '/') {
    const std::size_t last_slash = base.rfind('/');
    if (last_slash != std::string_view::npos) {
      for (std::string_view segment : split_segments(base.substr(0, last_slash))) {
        if (!segment.empty()) segments.emplace_back(segment);
      }
    }
  }
  for (std::string_view segment : split_segments(declared)) {
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.emplace_back(segment);
  }
  return join_path_components(segments);
}

}  // namespace quelt
