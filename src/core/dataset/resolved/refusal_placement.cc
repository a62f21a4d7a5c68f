#include "core/dataset/resolved/refusal_placement.h"

#include <string>
#include <utility>
#include <variant>

namespace quelt::resolved {

namespace {

constexpr std::string_view kPlacementOpen = " (at ";

std::optional<std::string_view> placed_path(std::string_view text) {
  if (!text.ends_with(')')) return std::nullopt;
  const std::size_t open = text.rfind(kPlacementOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t first = open + kPlacementOpen.size();
  return text.substr(first, text.size() - 1 - first);
}

}  // namespace

ResolutionError placed_at(ResolutionError error, std::string_view spec_path) {
  auto* unsupported = std::get_if<resolution_error::Unsupported>(&error);
  if (unsupported == nullptr || spec_path.empty() || placed_path(unsupported->text)) return error;
  unsupported->text += kPlacementOpen;
  unsupported->text += spec_path;
  unsupported->text += ')';
  return error;
}

std::optional<std::string_view> refusal_spec_path(const ResolutionError& error) {
  const auto* unsupported = std::get_if<resolution_error::Unsupported>(&error);
  if (unsupported == nullptr) return std::nullopt;
  return placed_path(unsupported->text);
}

}  // namespace quelt::resolved
