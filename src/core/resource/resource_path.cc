#include "core/resource/resource_path.h"

namespace quelt {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool has_uri_scheme(std::string_view path) {
  const std::size_t colon = path.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_letter(path[0])) return false;
  if (colon == 1) {
    // A drive letter counts as a scheme unless a separator follows it.
    return colon + 1 == path.size() || (path[2] != '/' && path[2] != '\\');
  }
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = path[i];
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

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

ResourcePathVerdict check_relative_resource_path(std::string_view path) {
  if (has_uri_scheme(path)) return ResourcePathVerdict::UriScheme;
  if (path.find('\\') != std::string_view::npos) return ResourcePathVerdict::Backslash;
  std::string_view rest = path;
  if (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
  } else if (rest.size() > 2 && is_ascii_letter(rest[0]) && rest[1] == ':' && rest[2] == '/') {
    rest.remove_prefix(3);
  }
  for (std::string_view segment : split_segments(rest)) {
    if (segment.empty()) return ResourcePathVerdict::EmptySegment;
  }
  return ResourcePathVerdict::Accepted;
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
  if (check_relative_resource_path(declared) != ResourcePathVerdict::Accepted) return std::nullopt;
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
