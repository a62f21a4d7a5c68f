// The key an implicit join matches another declared input on, checked
// against the reading row before any data is read: the input declares a
// key, each key is one of its columns and a name the row binds, of a kind
// that compares with the column's.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/plan_error.h"

namespace quelt::binder {

// The key names of the input: the last declaration of that name decides;
// none when it declares no key.
std::vector<std::string> input_key_names(const DerivationBindingContext& context,
                                         std::string_view input);

// The input's columns with the kinds its source schema restates.
std::vector<ColumnEntry> joined_input_columns(const DerivationBindingContext& context,
                                              const InputEntry& input);

// None when the row can be matched to `input` (whose columns are `columns`)
// on the key it declares; otherwise the finding of the first key it cannot
// be matched on, placed at `path`. A malformed column list is the planning
// error Catalog.
std::expected<std::optional<Diagnostic>, PlanError> implicit_join_key_failure(
    const DerivationBindingContext& context, const InputEntry& input,
    std::span<const ColumnEntry> columns, std::string_view path);

}  // namespace quelt::binder
