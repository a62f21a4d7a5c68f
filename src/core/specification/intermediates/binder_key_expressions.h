// The binder's recursive step as the binding of a key expression reaches
// it: the match value's node bound by the derivation binder against the
// current row's catalog.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/specification/intermediates/key_operand.h"

namespace quelt::binder {
class BinderServices;
}  // namespace quelt::binder

namespace quelt {

class BinderKeyExpressions final : public KeyExpressionBinder {
 public:
  // The tree and the services must outlive the binder.
  BinderKeyExpressions(const AstTree& tree, binder::BinderServices& services)
      : tree_(tree), services_(services) {}

  std::expected<std::optional<binder::BoundDerivation>, PlanError> bind_derivation(
      AstNodeId node, std::string_view spec_path, const TypingScope& scope,
      std::vector<FindingCause>& findings) override;

 private:
  const AstTree& tree_;
  binder::BinderServices& services_;
};

}  // namespace quelt
