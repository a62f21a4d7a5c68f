/*
 * Checks how an aggregate error value becomes a diagnostic, or becomes nothing when its own data
 * does not amount to a reportable problem. The tests fill in error variants by hand and compare
 * the code, the specification path or the context rendered as compact JSON. Several start from a
 * valid error and change one field at a time, so later expectations depend on the earlier edits. A
 * final table of variants ties the code of the built diagnostic to the one aggregate_error_kind
 * gives for the same error.
 */
#include "core/specification/aggregates/aggregate_diagnostic.h"

#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

namespace a = aggregate_error;

// Wraps the context in an object so that it can be compared as one string; an extra or lost entry
// then fails the test too.
std::string context_json(const Diagnostic& d) {
  return to_compact_json(JsonValue::object(d.context));
}

// Initialised by position, so it depends on the field order of MultipleRecords. The `true` is
// row_aggregate and "R1" the row text, both of which the tests below switch off.
a::MultipleRecords multiple(std::uint64_t records) {
  return a::MultipleRecords{"columns.X.derivation",
                            "ONLY(LB.LBORRES)",
                            true,
                            records,
                            "R1",
                            {{"PARAMCD", OwnedCell{std::string("ALT")}}}};
}

TEST(AggregateDiagnostic, MultipleRecords) {
  // A single record is no conflict, so nothing is reported; the tests see a diagnostic from two
  // records on.
  EXPECT_EQ(aggregate_error_diagnostic(multiple(1)), std::nullopt);
  const auto three = aggregate_error_diagnostic(multiple(3));
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->code, DiagnosticKind::AggregateMultipleRecords);
  EXPECT_EQ(three->spec_paths, std::vector<std::string>{"columns.X.derivation"});
  EXPECT_EQ(context_json(*three),
            R"j({"expr":"ONLY(LB.LBORRES)","group":{"PARAMCD":"ALT"},"record_count":3,)j"
            R"j("reducer":"ONLY","row":"R1"})j");

  // Clearing the flag on an otherwise identical error changes only which code is expected.
  a::MultipleRecords row_aggregate = multiple(2);
  row_aggregate.row_aggregate = false;
  EXPECT_EQ(aggregate_error_diagnostic(row_aggregate)->code,
            DiagnosticKind::AggregateRowMultipleRecords);

  // The context writes the group as an object keyed by name. With PARAMCD present twice, as ALT
  // and AST, the whole diagnostic is withheld.
  a::MultipleRecords repeated = multiple(3);
  repeated.group_keys.push_back({"PARAMCD", OwnedCell{std::string("AST")}});
  EXPECT_EQ(aggregate_error_diagnostic(repeated), std::nullopt);

  // Without a row text only an ungrouped aggregate over related rows reports.
  a::MultipleRecords rowless = multiple(3);
  rowless.row.reset();
  EXPECT_EQ(aggregate_error_diagnostic(rowless), std::nullopt);
  // Once the keys are gone the error is reported, and the context leaves out both `group` and
  // `row` instead of writing them empty or null.
  rowless.group_keys.clear();
  EXPECT_EQ(context_json(*aggregate_error_diagnostic(rowless)),
            R"j({"expr":"ONLY(LB.LBORRES)","record_count":3,"reducer":"ONLY"})j");
  rowless.row_aggregate = false;
  EXPECT_EQ(aggregate_error_diagnostic(rowless), std::nullopt);
}

TEST(AggregateDiagnostic, IncomparableSources) {
  using enum ValueKind;
  // Int and float compare with each other, so a mix of them is not reported, and neither is an
  // empty list of kinds.
  a::IncomparableSources sources{"p", "MAX(A)", "A", {Int, Float, Int}};
  EXPECT_EQ(aggregate_error_diagnostic(sources), std::nullopt);
  sources.kinds.clear();
  EXPECT_EQ(aggregate_error_diagnostic(sources), std::nullopt);
  // Types are listed once each and not in order of appearance: Str, Int, Str becomes
  // ["int","str"].
  sources.kinds = {Str, Int, Str};
  const auto d = aggregate_error_diagnostic(sources);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->code, DiagnosticKind::AggregateIncomparableSources);
  EXPECT_EQ(context_json(*d), R"j({"expr":"MAX(A)","sources":["A"],"types":["int","str"]})j");
  // Date and datetime are both temporal but still count as incomparable.
  sources.kinds = {Date, DateTime};
  EXPECT_EQ(to_compact_json(*aggregate_error_diagnostic(sources)->context.find("types")),
            R"j(["date","datetime"])j");
}

TEST(AggregateDiagnostic, NotGroupedContextsAndRelations) {
  // An absent dataset is written as an explicit null, unlike the absent row of MultipleRecords,
  // which is dropped.
  const auto not_grouped =
      aggregate_error_diagnostic(a::IdentifierNotGrouped{"p", "SUM(X)", std::nullopt, "X"});
  EXPECT_EQ(not_grouped->code, DiagnosticKind::AggregateIdentifierNotGrouped);
  EXPECT_EQ(context_json(*not_grouped), R"j({"dataset":null,"expr":"SUM(X)","identifier":"X"})j");

  const auto output_groups = aggregate_error_diagnostic(
      a::Context{"p", "SUM(X)", AggregateContextReason::OutputReductionGroupBy});
  EXPECT_EQ(output_groups->code, DiagnosticKind::AggregateOutputGroups);
  EXPECT_EQ(context_json(*output_groups),
            R"j({"expr":"SUM(X)","reason":"an output-row reduction declares group_by"})j");
  // Two of these reasons share AggregateDriverScope, so the code alone does not identify the
  // reason.
  const std::pair<AggregateContextReason, DiagnosticKind> reasons[] = {
      {AggregateContextReason::GroupByOwnsKeys, DiagnosticKind::AggregateDriverScope},
      {AggregateContextReason::GroupedRowAggregateOwnGroup, DiagnosticKind::AggregateOwnGroupKeys},
      {AggregateContextReason::BetweenQualifiedOnly, DiagnosticKind::AggregateDriverScope},
      {AggregateContextReason::GroupNotOutputKey, DiagnosticKind::AggregateGroupNotOutputKey},
  };
  for (const auto& [reason, kind] : reasons) {
    EXPECT_EQ(aggregate_error_diagnostic(a::Context{"p", "e", reason})->code, kind);
  }

  EXPECT_EQ(context_json(*aggregate_error_diagnostic(
                a::MixedRelations{"p", "SUM(LB.X + VS.Y)", {"LB", "VS"}})),
            R"j({"expr":"SUM(LB.X + VS.Y)","relations":["LB","VS"]})j");
}

TEST(AggregateDiagnostic, LookupErrors) {
  const auto pairs = aggregate_error_diagnostic(a::MissingMatchPairs{"p", "LB"});
  EXPECT_EQ(pairs->code, DiagnosticKind::LookupEmptyKey);
  EXPECT_EQ(pairs->context.find("expr"), nullptr);

  const auto donor = aggregate_error_diagnostic(a::DonorKeyReference{"p.key.X", "LB.X"});
  EXPECT_EQ(donor->code, DiagnosticKind::LookupDonorKeyReference);
  EXPECT_EQ(context_json(*donor), R"j({"identifier":"LB.X"})j");
  EXPECT_EQ(aggregate_error_diagnostic(a::MatchValueReference{"p", "Y"})->code,
            DiagnosticKind::LookupMatchValueReference);

  // A set of kinds is spelled out with "or" between its members, while the actual column type is a
  // single name.
  const auto key_type = aggregate_error_diagnostic(
      a::KeyType{"p", "key[0]", ValueKinds::from_bits(ValueKinds::kInt | ValueKinds::kFloat),
                 ColumnType::DateTime});
  EXPECT_EQ(key_type->code, DiagnosticKind::LookupKeyType);
  EXPECT_EQ(context_json(*key_type),
            R"j({"actual":"datetime","expected":"int or float","source":"key[0]"})j");

  // The last field selects the hint: 0 suggests declaring a key, 2 suggests reading through a
  // named intermediate or an aggregate with its own key.
  EXPECT_EQ(context_json(*aggregate_error_diagnostic(a::NoApplicableKeys{"p", "LB", 0})),
            R"j({"dataset":"LB","hint":"declare `key` on the input or on the aggregate"})j");
  EXPECT_EQ(aggregate_error_diagnostic(a::NoApplicableKeys{"p", "LB", 2})
                ->context.find("hint")
                ->as_string(),
            "read it through a named intermediate or an aggregate with a `key` of its own");
}

TEST(AggregateDiagnostic, KindTableAgreesWithEveryVariant) {
  // Each entry must be reportable by its own data, hence two records in multiple(2) and the
  // incomparable pair Str and Bool; a harmless value would yield no diagnostic and stop the loop.
  // The list is kept by hand, so a new variant is covered only once it is added here.
  const AggregateError errors[] = {
      a::MissingMatchPairs{"p", "D"},
      multiple(2),
      a::IdentifierNotGrouped{"p", "e", "D", "X"},
      a::IncomparableSources{"p", "e", "S", {ValueKind::Str, ValueKind::Bool}},
      a::Context{"p", "e", AggregateContextReason::UngroupedRowTemplate},
      a::MixedRelations{"p", "e", {}},
      a::DonorKeyReference{"p", "X"},
      a::MatchValueReference{"p", "X"},
      a::KeyType{"p", "s", ValueKinds::all(), ColumnType::Str},
      a::NoApplicableKeys{"p", "D", 0},
  };
  for (const AggregateError& error : errors) {
    // The assertion must come before the dereferences below; on failure the message gives the
    // variant's index.
    const auto diagnostic = aggregate_error_diagnostic(error);
    ASSERT_TRUE(diagnostic.has_value()) << error.index();
    EXPECT_EQ(diagnostic->code, aggregate_error_kind(error)) << error.index();
    EXPECT_EQ(diagnostic->spec_paths.size(), 1u);
    EXPECT_FALSE(diagnostic->source_span.has_value());
  }
}

TEST(TypeMismatch, NamesTheReference) {
  // The reference kind decides the context key, here `intermediate` with the value LB1. An empty
  // set of actual kinds is rendered as "missing".
  const Diagnostic d = new_type_mismatch_diagnostic(
      "intermediates.LB1.key", ContextReference{ContextReferenceKind::Intermediate, "LB1"}, "AGE",
      ValueKinds::from_bits(ValueKinds::kStr), ValueKinds{});
  EXPECT_EQ(context_json(d),
            R"j({"actual":"missing","expected":"str","intermediate":"LB1","source":"AGE"})j");
}

}  // namespace
}  // namespace quelt
