// The bound derivation tree of a column of an intermediate, as far as the
// key check reads it.
//
// Each node carries its form code (the position of its form among the
// binder's derivation forms) and the parts the key check reads: the child of
// a one-child form or the children of a list form, the read of a read form,
// the expression of an expression derivation, and which optional parts a
// form holds. The binder of intermediates owns what each form means; the key
// check relies only on these codes and parts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/expression/bound_expression.h"
#include "core/specification/bound_reference.h"

namespace quelt {

// Form codes the key check tells apart.
namespace derivation_form {
inline constexpr std::uint8_t kReferenceRead = 0;
inline constexpr std::uint8_t kLeaf = 14;
inline constexpr std::uint8_t kExpression = 19;
inline constexpr std::uint8_t kOptionalParts = 21;
inline constexpr std::uint8_t kExempt = 24;
inline constexpr std::uint8_t kColumnRead = 27;
inline constexpr std::uint8_t kRefinedColumnRead = 29;
inline constexpr std::uint8_t kOtherIdRead = 30;
}  // namespace derivation_form

// What a reference read names: a plain column, or a column of a source.
struct DerivationReference {
  bool of_source = false;
  std::uint64_t source = 0;
  std::string name;
  std::uint64_t id = 0;
  friend bool operator==(const DerivationReference&, const DerivationReference&) = default;
};

namespace derivation_read {
struct ByReference {  // form 0
  DerivationReference reference;
  friend bool operator==(const ByReference&, const ByReference&) = default;
};
struct ByColumnId {  // forms 27 and 29
  std::uint64_t column = 0;
  std::optional<std::uint64_t> first_refinement;   // form 29 only
  std::optional<std::uint64_t> second_refinement;  // form 29 only
  friend bool operator==(const ByColumnId&, const ByColumnId&) = default;
};
struct ByOtherId {  // form 30
  std::uint64_t id = 0;
  friend bool operator==(const ByOtherId&, const ByOtherId&) = default;
};
// A read of an earlier key by its position in the key list (form 27).
struct KeyRead {
  std::uint64_t key = 0;
  friend bool operator==(const KeyRead&, const KeyRead&) = default;
};
}  // namespace derivation_read

using DerivationRead = std::variant<derivation_read::ByReference, derivation_read::ByColumnId,
                                    derivation_read::ByOtherId, derivation_read::KeyRead>;

// An expression derivation (form 19): the expression with the references
// its names resolve to; a reference's target is the id of the column it
// reads.
struct ExpressionDerivation {
  std::shared_ptr<const BoundExpression> expression;
  std::vector<BoundReference> references;
};

struct BoundDerivation {
  std::uint8_t form = 14;
  std::vector<BoundDerivation> children;
  std::optional<DerivationRead> read;
  std::optional<ExpressionDerivation> expression;
  std::array<bool, 3> optional_parts{};  // form 21
};

}  // namespace quelt
