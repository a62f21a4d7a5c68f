// Key entries of lookups: the binding of one entry's lowered operand (see
// lowered_key_operand.h) against the current row's catalog before any data
// is read.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/specification/intermediates/key_derivation.h"
#include "core/specification/intermediates/lowered_key_operand.h"
#include "core/specification/plan_error.h"
#include "core/text/text_pad.h"
#include "core/value/owned_cell.h"
#include "core/value/value_kinds.h"

namespace quelt {

struct TypingScope;
class OperationKinds;

// One distinct name a key reads, as the scope resolved it: a bare name of
// the scope, or a field of a dataset (with the dataset's source number
// minus one when the scope numbers it). `word` is the column's position.
struct KeyReference {
  std::string name;
  bool field = false;
  std::optional<std::uint64_t> source;
  std::uint64_t word = 0;
  friend bool operator==(const KeyReference&, const KeyReference&) = default;
};

struct KeyName {
  std::string name;
  std::uint8_t type = 0;  // the column type code; unknown is stored as str (0)
  friend bool operator==(const KeyName&, const KeyName&) = default;
};

struct BoundKeyExpression {
  std::vector<KeyReference> references;
  std::vector<KeyName> names;
  // The bound derivation with every read rewritten onto the position of its
  // reference, unless `exempt`.
  KeyedDerivation keyed;
};

// Which operand an unresolved name came from.
enum class UnresolvedKeyForm : std::uint8_t {
  Padded = 0,
  PaddedWithFinding = 2,
  Expression = 3,
  SameName = 4,
  Name = 5,
};

namespace key_binding {
struct PaddedKey {
  PadOperation request;
  KeyReference source;
};
struct PaddedKeyWithFinding {
  KeyReference source;
};
// Lenient binding only: the first name the scope does not know.
struct Unresolved {
  UnresolvedKeyForm form{};
  std::string name;
};
struct Expression {
  std::shared_ptr<const BoundKeyExpression> expression;
};
struct SameNameColumn {
  KeyReference reference;
};
struct NameColumn {
  KeyReference reference;
};
struct Literal {
  std::optional<OwnedCell> value;
};
// Findings were appended; the entry binds nothing.
struct Reported {};
}  // namespace key_binding

using KeyBinding =
    std::variant<key_binding::PaddedKey, key_binding::PaddedKeyWithFinding, key_binding::Unresolved,
                 key_binding::Expression, key_binding::SameNameColumn, key_binding::NameColumn,
                 key_binding::Literal, key_binding::Reported>;

// The binder's recursive step, as the binding of a key expression reaches
// it: binds the derivation at `node` in `scope`, appending its findings, and
// answers the bound derivation, or nothing when it reported the derivation.
class KeyExpressionBinder {
 public:
  virtual ~KeyExpressionBinder() = default;
  virtual std::expected<std::optional<binder::BoundDerivation>, PlanError> bind_derivation(
      AstNodeId node, std::string_view spec_path, const TypingScope& scope,
      std::vector<FindingCause>& findings) = 0;
};

struct KeyBindingContext {
  const AstTree& tree;
  KeyExpressionBinder& binder;
  const OperationKinds& operations;
};

// Binds one lowered key entry reported at `spec_path`. Unknown names are
// findings (LookupMatchValueReference), or, when `lenient`, an Unresolved
// answer naming the first of them with no finding.
std::expected<KeyBinding, PlanError> bind_intermediate_keys(
    const KeyOperand& operand, std::string_view spec_path,
    std::optional<std::string_view> intermediate, const TypingScope& scope,
    std::vector<FindingCause>& findings, bool lenient, const KeyBindingContext& context);

}  // namespace quelt
