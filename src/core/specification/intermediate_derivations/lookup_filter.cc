/*
 * Binds a lookup's filter by restating the request in the binder's terms. The donor's fields
 * become the context's own columns, and the inputs become a table of column names, kinds and
 * readability. The binder's outcome is then copied into a BoundLookupFilter, whose list of
 * current-row reads comes from the columns of other datasets that the predicate uses.
 */
#include "core/specification/intermediate_derivations/lookup_filter.h"

#include <memory>
#include <string>
#include <utility>

#include "core/specification/binder/relation_predicates.h"
#include "core/specification/intermediates/range_lookup.h"

namespace quelt {

namespace {

binder::ColumnKindTable filter_input_column_kinds(std::span<const LookupInputSchema> inputs,
                                           std::uint64_t base_input) {
  binder::ColumnKindTable table;
  table.base = static_cast<std::size_t>(base_input);
  for (const LookupInputSchema& input : inputs) {
    binder::DatasetColumnKinds record;
    for (std::size_t field_idx = 0; field_idx < input.fields.size(); ++field_idx) {
      record.columns.push_back(input.fields[field_idx].name);
      record.kinds.push_back(input.fields[field_idx].type);
      // The presence flags may be shorter than the field list. A field past their end counts as
      // readable: with three fields and the flags {true, false}, the third field is readable.
      record.readable.push_back(field_idx < input.present.size() ? input.present[field_idx] : true);
    }
    record.default_readable = input.unlisted_present;
    table.names.push_back(input.name);
    table.records.push_back(std::move(record));
  }
  return table;
}

}  // namespace

std::expected<std::optional<BoundLookupFilter>, PlanError> bind_lookup_filter(
    const BoundExpression& predicate, const LookupFilterRequest& request,
    std::vector<FindingCause>& findings) {
  binder::RelationContext context;
  context.intermediate = std::string(request.id);
  context.own_dataset = std::string(request.donor_name);
  std::vector<bool> readable;
  for (const DonorField& field : request.fields) {
    context.own_columns.push_back(field.name);
    context.own_column_kinds.push_back(field.type);
    readable.push_back(field.readable);
  }
  // The lambda holds `readable` by reference, so the vector must live as long as `context` is in
  // use. A position past its end is refused, the opposite of the default used for inputs above.
  context.column_filter = [&readable](std::size_t position) {
    return position < readable.size() && readable[position];
  };
  const binder::ColumnKindTable table = filter_input_column_kinds(request.inputs, request.base_input);
  std::expected<binder::PredicateOutcome, PlanError> outcome = binder::bind_relation_predicate(
      predicate, context, request.self_donor, table, request.report_types, findings);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!*outcome) return std::nullopt;
  BoundLookupFilter filter;
  filter.predicate = (*outcome)->expression;
  filter.spec_path = std::string(request.spec_path);
  for (const binder::OtherColumn& column : (*outcome)->other_columns) {
    filter.reads.push_back(CurrentRowRead{column.dataset, column.column, column.name});
  }
  // Derived from the reads, so it has to follow the loop that fills them.
  filter.reads_current = !filter.reads.empty();
  // The outcome is moved from here, after its expression and other columns were read. An earlier
  // move would leave those reads looking at an emptied object.
  filter.bound = std::make_shared<const binder::BoundPredicate>(**std::move(outcome));
  return filter;
}

}  // namespace quelt
