// The binding of a lowered source expression for one derivation: where its
// variable is read (a bound source's column, a name of the typing scope, a
// declared input through its implicit join, the own dataset), its filter,
// selection and range bound against that place, the places that admit
// `require_match` and `between`, and the answer for absence.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binder/source_reads.h"
#include "core/specification/plan_error.h"

namespace quelt::binder {

// The read, none when binding failed (its findings are in the context), or
// the planning error that ended it. Row-intermediate contexts bind their
// source expressions through the row binder: in any mode but Plain this is
// the planning error Internal.
std::expected<std::optional<SourceRead>, PlanError> bind_source_expression(
    DerivationBindingContext& context, SourceBinding&& binding, std::string_view path);

// SourceRequireMatchScope (true) when `require_match` is written on a read
// that does not admit it; only a joined read does here.
bool check_source_require_match_scope(const SourceBinding& binding, std::string_view path,
                                      const SourceRead& read, std::vector<FindingCause>& findings);
// SourceRangeScope (true) when a `between` is written on such a read.
bool check_source_range_scope(const SourceBinding& binding, std::string_view path,
                              const SourceRead& read, std::vector<FindingCause>& findings);
// The read wrapped with its `absent` substitute and declared `keep`, or
// unchanged when neither is declared.
SourceRead answer_source_read(const SourceBinding& binding, SourceRead read,
                              std::string_view path);

// A source expression's read of the declared input at `input_index`,
// other than the row's own record, through the input's implicit join on its
// key: its filter and selection choose among the input's records, and the
// read is answered for absence. The road of every reader that matches the
// input to its row, row templates among them.
std::expected<std::optional<SourceRead>, PlanError> bind_joined_source_read(
    DerivationBindingContext& context, const SourceBinding& binding, std::string_view path,
    std::size_t input_index, std::string_view column_name);

// The read of `name`, written <input>.<column> for a declared input, in an
// expression: the input's implicit join on its key, without filter,
// selection or range. Internal when no declared input carries the
// qualifier.
std::expected<std::optional<SourceRead>, PlanError> bind_joined_identifier(
    DerivationBindingContext& context, std::string_view name, std::string_view path);

// The read as a derivation carries it: a bound source's column, a name of
// the typing scope or a plain column of the own dataset as a declared
// column, any other read as it is, and none as Unbound.
BoundDerivation bound_source_read(std::optional<SourceRead> read);

// The first `first_available` entries bound each at path + ".sources[i]";
// a failed entry is dropped, a planning error ends the binding.
std::expected<std::vector<SourceRead>, PlanError> bind_first_available(
    DerivationBindingContext& context, std::vector<SourceBinding> sources, std::string_view path);

}  // namespace quelt::binder
