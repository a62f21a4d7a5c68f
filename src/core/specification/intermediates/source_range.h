// The `between` of a source expression read through an implicit join, or of
// a row intermediate's read: its bounds are fields of the joined record, its
// value a name of the reading row that must be visible where the row reads
// it and whose type compares with the bounds.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binder/source_reads.h"
#include "core/specification/intermediates/range_lookup.h"
#include "core/specification/plan_error.h"

namespace quelt {

namespace source_range {
// No `between` declared.
struct None {
  friend bool operator==(const None&, const None&) = default;
};
// The range was refused; its findings are in the context.
struct Refused {
  friend bool operator==(const Refused&, const Refused&) = default;
};
}  // namespace source_range

using SourceRangeOutcome = std::variant<source_range::None, BoundRange, source_range::Refused>;

// Binds the binding's `between` against the target's columns (every column
// readable, a kind past the list unknown) and its value against the
// reader: side and value findings are Source findings of the context, a
// value the row derives after it reads it an OutputReference finding. With
// a driver name (a row intermediate's read), a value read through that
// driver from a derived column or a selected or record source is refused
// as unsupported.
std::expected<SourceRangeOutcome, PlanError> bind_source_range(
    binder::DerivationBindingContext& context, const binder::SourceBinding& binding,
    std::span<const binder::ColumnEntry> target, const VariableScope& variables,
    std::optional<std::string_view> driver);

// Whether `value` reads, through the driver `driver`, a column of the row's
// intermediate driver that is appended to it or belongs to a selected or
// record source: such a value cannot be supplied while the driver builds
// the rows.
bool driver_range_value_column(std::string_view value, std::string_view driver,
                               const binder::DerivationBindingContext& context);

}  // namespace quelt
