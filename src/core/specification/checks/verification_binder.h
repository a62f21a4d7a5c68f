// What the verification checks ask of the specification binder: the
// diagnostic of an expression that failed to compile, and the binding of a
// predicate's column references, first against the declared names and
// later, at row analysis, against the plan's sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ast/ast_node.h"
#include "core/ast/spec_error.h"
#include "core/diagnostic/diagnostic.h"
#include "core/specification/checks/verification_set.h"

namespace quelt {

// A name a predicate reads through one of the plan's sources, with the
// stored type code of its column (str 0 … datetime 4, 5 when the source
// records none).
struct TypedReference {
  std::string name;
  std::uint8_t type_code = 5;
  friend bool operator==(const TypedReference&, const TypedReference&) = default;
};

enum class PlanSourceForm : std::uint8_t { Input, Lookup, JoinedRelation, Unavailable };

struct PlanSourceColumn {
  std::string name;
  std::optional<ColumnType> type;
  // Whether a predicate may bind it.
  bool visible = true;
};

// One of the plan's sources as the row analysis holds it.
struct PlanSourceView {
  std::string name;
  PlanSourceForm form = PlanSourceForm::Input;
  std::vector<PlanSourceColumn> columns;
};

class VerificationBinder {
 public:
  virtual ~VerificationBinder() = default;

  // Binds the predicate's column references in a copy of the binder's scope
  // that admits the names; nothing when the binding refuses.
  virtual std::optional<std::shared_ptr<const BoundExpression>> bind_predicate(
      const ast::ExpressionNode& expression, std::span<const AdmittedName> names) const = 0;
};

// The row analysis' view of the plan's sources, once they are known.
class VerificationSourceScope {
 public:
  virtual ~VerificationSourceScope() = default;

  virtual std::span<const PlanSourceView> sources() const = 0;

  // The source of the first "." from the left whose prefix names a declared
  // source, and the rest of the name after it.
  virtual std::optional<std::pair<std::size_t, std::string_view>> resolve_source_prefix(
      std::string_view name) const = 0;

  // Binds the predicate's column references in a copy of the row scope
  // extended with the typed references and the declared column types; a
  // refusal is the failure.
  virtual std::expected<std::shared_ptr<const BoundExpression>, SpecError> bind_source_references(
      const BoundPredicate& predicate, std::span<const TypedReference> references) const = 0;
};

}  // namespace quelt
