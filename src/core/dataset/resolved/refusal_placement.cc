/*
 * Both functions go through std::visit, so every alternative of the error needs a spec_path; an
 * empty one marks a refusal as not placed yet.
 */
#include "core/dataset/resolved/refusal_placement.h"

#include <string>
#include <utility>
#include <variant>

namespace quelt::resolved {

ResolutionError placed_at(ResolutionError error, std::string_view spec_path) {
  std::visit(
      [&](auto& refusal) {
        if (refusal.spec_path.empty()) refusal.spec_path = spec_path;
      },
      error);
  return error;
}

// The view is taken from the refusal's own path, so the error must stay alive while it is used.
std::optional<std::string_view> refusal_spec_path(const ResolutionError& error) {
  return std::visit(
      [](const auto& refusal) -> std::optional<std::string_view> {
        if (refusal.spec_path.empty()) return std::nullopt;
        return std::string_view(refusal.spec_path);
      },
      error);
}

}  // namespace quelt::resolved
