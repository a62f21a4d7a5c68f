// The binder's recursive step as the binding of a key expression reaches
// it: the match value's node bound by the derivation binder against the
// current row's catalog, and the bound derivation restated as the tree the
// key check reads.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/specification/intermediates/key_operand.h"

namespace quelt::binder {
class BinderServices;
struct BoundDerivation;
}  // namespace quelt::binder

namespace quelt {

// The key check's tree of a bound match value: a literal is a leaf (form
// 14); an expression keeps its compiled form with one reference per read,
// a bare name of the catalog read by its position (an other-id reference),
// a field of a dataset by its column position; any other bound form is
// exempt from the rewrite onto keys (form 24) and kept as bound. None for
// an unbound derivation, or an expression read the catalog does not know.
std::optional<BoundDerivation> key_check_tree(const binder::BoundDerivation& bound,
                                              const TypingScope& catalog);

class BinderKeyExpressions final : public KeyExpressionBinder {
 public:
  // The tree and the services must outlive the binder.
  BinderKeyExpressions(const AstTree& tree, binder::BinderServices& services)
      : tree_(tree), services_(services) {}

  std::expected<std::optional<BoundDerivation>, PlanError> bind_derivation(
      AstNodeId node, std::string_view spec_path, const TypingScope& scope,
      std::vector<FindingCause>& findings) override;

 private:
  const AstTree& tree_;
  binder::BinderServices& services_;
};

}  // namespace quelt
