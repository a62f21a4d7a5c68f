/*
 * Rewrites a relative path written in one file so that it leads to the same place from the
 * directory of another. Both file locations are split into a root and directory components; the
 * result climbs from the entry's directory to the common part, descends to the declaring directory
 * and then follows the written path. All of this works on text, so no link is resolved and no file
 * has to exist. Different roots cannot be joined by a relative path, and that fault can be turned
 * into a diagnostic.
 */
#include "core/source_decoding/layer_path.h"

#include <vector>

namespace quelt {
namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A share such as //server/share/x passes the first test too. C:x, with no slash after the colon,
// counts as relative.
bool is_absolute_written_path(std::string_view path) {
  if (!path.empty() && path.front() == '/') return true;
  return path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && path[2] == '/';
}

// Folds ASCII letters only, so C: equals c: in any locale.
bool roots_equal(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(left[i]) != lower(right[i])) return false;
  }
  return true;
}

// Empty parts are kept: a//b gives three parts and an empty text gives one. The result is
// therefore never empty, which makes pop_back on it valid, and its views live only as long as the
// text.
std::vector<std::string_view> split_slashes(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t slash = text.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
    parts.push_back(text.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// A location name split into its root ("/", a drive "C:", or a share
// "//server/share") and the components of its directory.
struct LocationDirectory {
  std::string root;
  std::vector<std::string_view> components;
};

std::optional<LocationDirectory> location_directory(std::string_view name) {
  LocationDirectory directory;
  std::string_view rest;
  // Tested before the single slash, with which a share also begins. For //srv/share/dir/f the root
  // is //srv/share and the rest starts at index 11 as /dir/f.
  if (name.size() >= 2 && name[0] == '/' && name[1] == '/') {
    const auto parts = split_slashes(name.substr(2));
    if (parts.size() < 3 || parts[0].empty() || parts[1].empty()) return std::nullopt;
    directory.root = "//" + std::string(parts[0]) + "/" + std::string(parts[1]);
    rest = name.substr(2 + parts[0].size() + 1 + parts[1].size());
  } else if (!name.empty() && name[0] == '/') {
    directory.root = "/";
    rest = name;
  } else if (name.size() >= 3 && is_drive_letter(name[0]) && name[1] == ':' && name[2] == '/') {
    directory.root = std::string(name.substr(0, 2));
    rest = name.substr(2);
  } else {
    return std::nullopt;
  }
  // `rest` begins with "/"; its last component is the file's own name.
  auto parts = split_slashes(rest.substr(1));
  parts.pop_back();
  for (const std::string_view part : parts) {
    // Directories are later compared part by part as text, so an empty part, . or .. would falsify
    // the common prefix.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
  }
  directory.components = std::move(parts);
  return directory;
}

}  // namespace

std::expected<std::string, LayerRebaseFault> rebase_layer_path(std::string_view declaring,
                                                               std::string_view entry,
                                                               std::string_view path) {
  if (is_absolute_written_path(path)) return std::string(path);
  const auto layer = location_directory(declaring);
  const auto target = location_directory(entry);
  if (!layer || !target) {
    return std::unexpected(LayerRebaseFault{LayerRebaseFault::Kind::InvalidLocation, {}, {}});
  }
  if (!roots_equal(layer->root, target->root)) {
    return std::unexpected(
        LayerRebaseFault{LayerRebaseFault::Kind::OtherShare, layer->root, target->root});
  }
  std::size_t common = 0;
  while (common < layer->components.size() && common < target->components.size() &&
         layer->components[common] == target->components[common]) {
    ++common;
  }
  // With declaring /a/b/base, entry /a/c/main and path ../x, the common part is a, so the steps
  // start as .. and b. The written .. then removes b, and the result is ../x.
  std::vector<std::string> steps(target->components.size() - common, "..");
  for (std::size_t i = common; i < layer->components.size(); ++i) {
    steps.emplace_back(layer->components[i]);
  }
  for (const std::string_view part : split_slashes(path)) {
    if (part.empty() || part == ".") continue;
    // A .. cancels a named step but not an earlier .., which still has to climb.
    if (part == ".." && !steps.empty() && steps.back() != "..") {
      steps.pop_back();
      continue;
    }
    steps.emplace_back(part);
  }
  if (steps.empty()) return std::string(".");
  std::string rebased;
  for (const std::string& step : steps) {
    if (!rebased.empty()) rebased += '/';
    rebased += step;
  }
  return rebased;
}

std::optional<Diagnostic> layer_share_fault(std::string_view declaring, std::string_view path,
                                            const LayerRebaseFault& fault) {
  // An invalid location gives no diagnostic here; the caller has to handle it.
  if (fault.kind != LayerRebaseFault::Kind::OtherShare) return std::nullopt;
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::InheritanceParentOnAnotherShare;
  diagnostic.with("source", json_string_value(declaring));
  diagnostic.with("path", json_string_value(path));
  diagnostic.with("parent_root", json_string_value(fault.layer_root));
  diagnostic.with("entry_root", json_string_value(fault.entry_root));
  return diagnostic;
}

}  // namespace quelt
