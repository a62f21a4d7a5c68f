// Stand-ins for the specification binder and the submission check that the
// verification checks call, until those land: the binder admits a
// predicate's compiled expression as it is, and the submission check only
// records that it ran.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ast/ast_node.h"
#include "core/front_end/diagnostics/preflight_diagnostic.h"
#include "core/specification/checks/mandatory.h"
#include "core/specification/checks/verification_binder.h"

namespace quelt::testing {

class FakeVerificationBinder : public VerificationBinder {
 public:
  std::optional<std::shared_ptr<const BoundExpression>> bind_predicate(
      const ast::ExpressionNode& expression, std::span<const AdmittedName>) const override {
    if (refuse_binding) return std::nullopt;
    return std::get<std::shared_ptr<const BoundExpression>>(expression.compiled);
  }

  bool refuse_binding = false;
};

class FakeSubmissionMetadataChecks : public SubmissionMetadataChecks {
 public:
  std::expected<void, SpecError> check_specification_submission(
      const Specification&, std::span<const ColumnListEntry>,
      std::span<const std::string> dataset_names, std::span<VerificationSet>,
      std::vector<PreflightFinding>&) const override {
    calls.emplace_back("submission:" + std::to_string(dataset_names.size()));
    return {};
  }

  mutable std::vector<std::string> calls;
};

// The plan's sources as a list, a name resolving at its first "." whose
// prefix names a source; binding keeps the predicate's expression.
class FakeVerificationSourceScope : public VerificationSourceScope {
 public:
  explicit FakeVerificationSourceScope(std::vector<PlanSourceView> sources)
      : sources_(std::move(sources)) {}

  std::span<const PlanSourceView> sources() const override { return sources_; }

  std::optional<std::pair<std::size_t, std::string_view>> resolve_source_prefix(
      std::string_view name) const override {
    for (std::size_t dot = name.find('.'); dot != std::string_view::npos;
         dot = name.find('.', dot + 1)) {
      for (std::size_t index = 0; index < sources_.size(); ++index) {
        if (sources_[index].name == name.substr(0, dot)) {
          return std::pair{index, name.substr(dot + 1)};
        }
      }
    }
    return std::nullopt;
  }

  std::expected<std::shared_ptr<const BoundExpression>, SpecError> bind_source_references(
      const BoundPredicate& predicate, std::span<const TypedReference> references) const override {
    bound_references.emplace_back(references.begin(), references.end());
    return predicate.expression;
  }

  mutable std::vector<std::vector<TypedReference>> bound_references;

 private:
  std::vector<PlanSourceView> sources_;
};

}  // namespace quelt::testing
