// The filter and the selection of a source expression, bound against the
// dataset its variable reads, and the single-value check of row reads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binder/source_reads.h"
#include "core/specification/plan_error.h"

namespace quelt::binder {

// What the variable's dataset offers a filter or selection: its columns
// with their kinds, by position.
struct FilterTarget {
  std::string_view dataset;
  std::span<const ColumnEntry> columns;
};

// How the filtered variable is read: from one record the row already has,
// or through an input's implicit join, which matches any number of the
// input's records on its key.
enum class FilteredRead : std::uint8_t { RowRecord, ImplicitJoin };

// The bound filter, or none: none declared, or refused with findings (the
// read is then bound without it). A filter on a read of the row's own
// record, which holds one value, is refused; a read through an implicit
// join is filtered among its matches. Resource limits of the filter text end
// the binding (ExpressionPolicy); other failures are reported as the
// expression's failure.
std::expected<std::optional<BoundFilter>, PlanError> bind_source_filter(
    const SourceBinding& binding, std::string_view path, const FilterTarget& target,
    std::span<const DeclaredSource> sources, std::vector<FindingCause>& findings,
    FilteredRead read = FilteredRead::RowRecord);

// The selection when `keep` is declared, with the order terms that name a
// target column; the others are UnknownReference findings.
std::optional<Selection> bind_source_selection(const SourceBinding& binding, std::string_view path,
                                               const FilterTarget& target,
                                               std::vector<FindingCause>& findings);

// The names single-valued for the current row: one list for the driver, or
// per source.
struct SingleValueEntry {
  std::string source;
  std::vector<std::string> names;
};
namespace single_value {
struct Plain {
  std::vector<std::string> names;
};
struct PerSource {
  std::vector<SingleValueEntry> entries;
};
}  // namespace single_value
using SingleValueNames = std::variant<single_value::Plain, single_value::PerSource>;

bool reads_single_value(const SourceBinding& binding, std::string_view driver,
                        const SingleValueNames& names);
// Reports SourceFilterSingleValue (true) for a filter on a read that can
// yield one value only.
bool check_filter_single_value(const SourceBinding& binding, std::string_view path,
                               std::string_view driver, const SingleValueNames& names,
                               std::vector<FindingCause>& findings);

}  // namespace quelt::binder
