/*
 * Turns an AggregateError into a diagnostic, or into nothing when the data in the error does not
 * bear it out. aggregate_error_diagnostic hands the key and match causes to builders for those
 * causes, drops two kinds of error that fail their tests, and builds the remaining ones in a
 * single visitor. The diagnostic kind comes from two tables, one indexed by the position of the
 * variant and one by the reason of a Context error. Both depend on an order declared elsewhere, so
 * a new variant or reason needs its row at the matching place.
 */
#include "core/specification/aggregates/aggregate_diagnostic.h"

#include <algorithm>
#include <array>
#include <set>
#include <type_traits>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/three_entry_object.h"
#include "core/specification/lookup_reference_diagnostic.h"
#include "core/conversion/value_json.h"

namespace quelt {
namespace {

// The kind of each AggregateError variant, in variant order. A
// MultipleRecords error of a row aggregate reports
// AggregateRowMultipleRecords; a Context error reports its reason's kind.
constexpr DiagnosticKind kAggregateErrorKinds[] = {
    DiagnosticKind::LookupEmptyKey,
    DiagnosticKind::AggregateMultipleRecords,
    DiagnosticKind::AggregateIdentifierNotGrouped,
    DiagnosticKind::AggregateIncomparableSources,
    DiagnosticKind::AggregateDriverScope,
    DiagnosticKind::AggregateMixedRelations,
    DiagnosticKind::LookupDonorKeyReference,
    DiagnosticKind::LookupMatchValueReference,
    DiagnosticKind::LookupKeyType,
    DiagnosticKind::LookupNoApplicableKeys,
};
// Catches a variant added without a row. It compares counts only, so rows in the wrong order still
// compile.
static_assert(std::size(kAggregateErrorKinds) == std::variant_size_v<AggregateError>);

struct ReasonRow {
  std::string_view text;
  DiagnosticKind kind;
};
// Indexed by the numeric value of the reason. Too many rows do not compile, but a missing one
// does: it is filled with an empty text and a zero kind, so add the row together with the
// enumerator.
constexpr std::array<ReasonRow, kAggregateContextReasonCount> kReasons = {{
    {"the enclosing row.group_by owns the keys", DiagnosticKind::AggregateDriverScope},
    {"a grouped row aggregate has no separate right side", DiagnosticKind::AggregateDriverScope},
    {"a grouped row aggregate reads its own group and declares no key pairs",
     DiagnosticKind::AggregateOwnGroupKeys},
    {"an ungrouped row template has no aggregate context", DiagnosticKind::AggregateDriverScope},
    {"an output-row reduction declares group_by", DiagnosticKind::AggregateOutputGroups},
    {"an output-row reduction groups on current-output columns",
     DiagnosticKind::AggregateDriverScope},
    {"between narrows a qualified right side only", DiagnosticKind::AggregateDriverScope},
    {"a qualified aggregate group_by column must also be an output key",
     DiagnosticKind::AggregateGroupNotOutputKey},
}};

constexpr ContextReference kNoReference{};

// at() throws for a value outside the table instead of reading past it.
const ReasonRow& reason_row(AggregateContextReason reason) {
  return kReasons.at(static_cast<std::size_t>(reason));
}

// Decides whether the error holds enough to report: at least two records, and either a row or a
// row aggregate without group keys. With no row, a row aggregate that has one group key is not
// reported.
bool reports_multiple_records(const aggregate_error::MultipleRecords& error) {
  if (error.record_count < 2) return false;
  if (!error.row && !(error.row_aggregate && error.group_keys.empty())) return false;
  std::set<std::string_view> names;
  for (const aggregate_error::GroupKey& key : error.group_keys) {
    // The names become members of the "group" object in the diagnostic, where two keys of one name
    // could not be told apart.
    if (!names.insert(key.name).second) return false;
  }
  return true;
}

// Ints and floats compare with each other; any other two different kinds
// do not.
bool reports_incomparable(const aggregate_error::IncomparableSources& error) {
  const auto numeric = [](ValueKind kind) {
    return kind == ValueKind::Int || kind == ValueKind::Float;
  };
  // All pairs are compared, because one agreeing pair proves nothing about the rest: Int and Float
  // pass, but a third kind beside them conflicts with both. A list of fewer than two kinds has no
  // pair and is never incomparable.
  for (std::size_t i = 0; i < error.kinds.size(); ++i) {
    for (std::size_t j = i + 1; j < error.kinds.size(); ++j) {
      const ValueKind a = error.kinds[i];
      const ValueKind b = error.kinds[j];
      if (a != b && !(numeric(a) && numeric(b))) return true;
    }
  }
  return false;
}

}  // namespace

// The view refers to a string literal in the table and stays valid for the whole run.
std::string_view aggregate_context_reason_text(AggregateContextReason reason) {
  return reason_row(reason).text;
}

DiagnosticKind aggregate_error_kind(const AggregateError& error) {
  if (const auto* multiple = std::get_if<aggregate_error::MultipleRecords>(&error)) {
    if (!multiple->row_aggregate) return DiagnosticKind::AggregateRowMultipleRecords;
  }
  if (const auto* context = std::get_if<aggregate_error::Context>(&error)) {
    // A Context error returns here, so its own row in kAggregateErrorKinds serves only to keep the
    // later indexes in place.
    return reason_row(context->reason).kind;
  }
  return kAggregateErrorKinds[error.index()];
}

// An empty result means that there is nothing to report, not that building failed. The order
// matters: the five causes returned first must not reach the visitor, and the two tests must run
// before the kind is worked out and the diagnostic is built.
std::optional<Diagnostic> aggregate_error_diagnostic(const AggregateError& error) {
  namespace a = aggregate_error;
  // The lookup errors have builders of their own.
  if (const auto* e = std::get_if<a::MissingMatchPairs>(&error)) {
    return match_pair_diagnostic(e->spec_path, kNoReference, e->dataset);
  }
  if (const auto* e = std::get_if<a::DonorKeyReference>(&error)) {
    return lookup_donor_key_reference_diagnostic(e->spec_path, kNoReference, e->identifier);
  }
  if (const auto* e = std::get_if<a::MatchValueReference>(&error)) {
    return lookup_match_value_reference_diagnostic(e->spec_path, kNoReference, e->identifier);
  }
  if (const auto* e = std::get_if<a::KeyType>(&error)) {
    return new_type_mismatch_diagnostic(e->spec_path, kNoReference, e->source, e->expected,
                                        value_kinds_of(e->actual));
  }
  if (const auto* e = std::get_if<a::NoApplicableKeys>(&error)) {
    return lookup_no_applicable_keys_diagnostic(e->spec_path, e->dataset, true, e->hint != 0);
  }
  // Only the negative answer returns here; an error that passes its test goes on to the visitor.
  if (const auto* e = std::get_if<a::MultipleRecords>(&error); e && !reports_multiple_records(*e)) {
    return std::nullopt;
  }
  if (const auto* e = std::get_if<a::IncomparableSources>(&error); e && !reports_incomparable(*e)) {
    return std::nullopt;
  }

  const DiagnosticKind kind = aggregate_error_kind(error);
  // The visitor must compile for every alternative, including those returned above, which is why
  // it ends in a branch that is not meant to run.
  return std::visit(
      [kind](const auto& e) -> Diagnostic {
        using E = std::decay_t<decltype(e)>;
        // These five share the members spec_path and expr, so the common part is built once. A
        // variant added to this list needs both members and a branch of its own below.
        if constexpr (std::is_same_v<E, a::MultipleRecords> ||
                      std::is_same_v<E, a::IdentifierNotGrouped> ||
                      std::is_same_v<E, a::IncomparableSources> || std::is_same_v<E, a::Context> ||
                      std::is_same_v<E, a::MixedRelations>) {
          Diagnostic d = new_diagnostic_at_path(kind, e.spec_path);
          d.with("expr", json_string_value(e.expr));
          if constexpr (std::is_same_v<E, a::MultipleRecords>) {
            d.with("reducer", json_string_value("ONLY"));
            d.with("record_count", JsonValue::number(Number::from_uint(e.record_count)));
            // The row and its group are reported together or not at all. A row aggregate without
            // group keys may have no row, and then carries only the expression, the reducer and
            // the record count.
            if (e.row) {
              JsonObject group;
              for (const a::GroupKey& key : e.group_keys) {
                group.insert(key.name, value_to_json(key.value));
              }
              d.with("row", json_string_value(*e.row));
              d.with("group", JsonValue::object(std::move(group)));
            }
          } else if constexpr (std::is_same_v<E, a::IdentifierNotGrouped>) {
            // The detail is present even when the error names no dataset, as a JSON null, so the
            // shape of the diagnostic stays the same.
            d.with("dataset", e.dataset ? json_string_value(*e.dataset) : JsonValue::null());
            d.with("identifier", json_string_value(e.identifier));
          } else if constexpr (std::is_same_v<E, a::IncomparableSources>) {
            std::vector<std::string> names;
            for (const ValueKind source_kind : e.kinds) {
              names.emplace_back(value_kind_word(source_kind));
            }
            // Sorting makes the list independent of the order of the sources and brings repeats
            // together for unique: Float, Int, Float is reported as two words.
            std::ranges::sort(names);
            names.erase(std::unique(names.begin(), names.end()), names.end());
            d.with("sources", JsonValue::array({json_string_value(e.source)}));
            d.with("types", JsonValue::array(json_string_array_from_texts(names)));
          } else if constexpr (std::is_same_v<E, a::Context>) {
            d.with("reason", json_string_value(aggregate_context_reason_text(e.reason)));
          } else {
            // Reached by elimination, which leaves MixedRelations as the one type here; the names
            // are passed on in the order the error holds them.
            d.with("relations", JsonValue::array(json_string_array_from_texts(e.relations)));
          }
          return d;
        } else {
          // Raised only if one of the five causes handled before the visit were to lose its early
          // return.
          internal_error("internal error: entered unreachable code: key causes projected above");
        }
      },
      error);
}

}  // namespace quelt
