// Binding one derivation of a row (a row template's, a column's read
// through a driver, a column of the implicit template) with the check of
// the values it yields against its column's declared type, and the other
// binding steps that read lists: the two sides of a pair lookup and the
// value kinds of named entries.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/diagnostic/diagnostic.h"
#include "core/specification/plan_error.h"
#include "core/value/value_kinds.h"

namespace quelt {

class OperationKinds;

namespace binder {
struct BoundDerivation;
struct DerivationBindingContext;
}  // namespace binder

namespace rows {

// The conversion findings one binding pass has reported, by identity key: a
// column that several templates or drivers derive alike is reported once.
using ReportedConversions = std::set<std::string, std::less<>>;

// What the conversion check of a pass infers with and remembers.
struct RowConversionCheck {
  const OperationKinds* operation_kinds = nullptr;
  ReportedConversions* reported = nullptr;
};

// Binds the derivation at `expression` of the catalogued name at `position`
// through the derivation binder. When it binds without adding a finding
// and `copied` is clear (a column copied from another specification keeps
// the type it was copied with), the kinds its expression yields are checked
// against the name's declared type: a ConversionResultType at
// "columns.<name>" is appended unless the pass reported it already.
std::expected<binder::BoundDerivation, PlanError> bind_row_derivation(
    binder::DerivationBindingContext& context, AstNodeId expression, std::size_t position,
    bool copied, const RowConversionCheck& conversion);

}  // namespace rows

}  // namespace quelt
