/*
 * Checks how a dotted name such as LB1.AVAL binds to a column of a looked-up intermediate while a
 * row is being built, and which findings and row field reads the binding leaves behind. RowFixture
 * assembles the sources and the context, bind runs the binder once on them, and the result is
 * flattened to text that the cases compare. Two hooks on the fixture alter the lab source or the
 * finished context, so a case states only how it differs from a setup that binds without findings.
 * Tests that need the same context over several calls, or the variant type of a finding, call the
 * binder directly. The remaining tests run collect_unique_reads and LookupFindingIndex on
 * hand-made lists.
 */
#include "core/specification/binder/row_intermediates.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/specification/finding_cause.h"
#include "support/document_reading.h"
#include "support/fake_binder_services.h"

namespace quelt {
namespace {

using binder::BoundSource;
using binder::DerivationBindingContext;
using binder::IntermediateLookup;
using binder::MatchValueBinding;
using binder::MatchValueForm;
using binder::RangeRead;
using binder::RangeReadForm;
using binder::SourceBase;
using binder::ValueRead;
using binder::ValueReadForm;
using testing::BindingContextBuilder;

// Lookup findings as their diagnostics, the others by their record text.
std::vector<std::string> described(const std::vector<FindingCause>& findings) {
  std::vector<std::string> out;
  for (const FindingCause& finding : findings) {
    if (const auto* lookup = std::get_if<finding_cause::Lookup>(&finding)) {
      out.push_back(testing::describe_diagnostic(lookup->finding.diagnostic));
    } else {
      out.push_back(record_text(finding));
    }
  }
  return out;
}

// The position must agree with the field's index in the row_fields list set by
// RowFixture::context, because availability and recorded reads are expressed in those indexes.
ValueRead row_field(std::string name, std::uint64_t position) {
  return ValueRead{ValueReadForm::RowField, std::move(name), position};
}

// Setting named_by_read makes a key type finding give the read's name as its source, here USUBJID,
// where the text key in KeyKinds is called key[VISITNUM] after its donor column.
MatchValueBinding reference_key(std::string path, std::size_t donor, ValueRead read) {
  MatchValueBinding key;
  key.form = MatchValueForm::Reference;
  key.path = std::move(path);
  key.donor_column = donor;
  key.reads = {std::move(read)};
  key.named_by_read = true;
  return key;
}

// LB1 looks LB records up by the row's USUBJID (field 0).
BoundSource lab_intermediate() {
  BoundSource source;
  source.base = SourceBase::Named;
  source.name = "LB";
  // Each pair is a column name and a kind index. A bound read shows the column's place in this
  // list, so AVAL gives 2 and B.C gives 3. Kind 0 is reported as str and kind 1 as int, while kind
  // 5 on LBDTC stands for a kind that is not known.
  source.columns = {{"USUBJID", 0}, {"VISITNUM", 1}, {"AVAL", 2}, {"B.C", 0}, {"LBDTC", 5}};
  IntermediateLookup lookup;
  lookup.id = "LB1";
  lookup.path = "intermediates[0]";
  // Donor column 0 and row field 0 are both of kind 0, so the unchanged fixture yields no key type
  // finding.
  lookup.keys = {reference_key("intermediates[0].key[0]", 0, row_field("USUBJID", 0))};
  source.lookup = std::move(lookup);
  return source;
}

// A row over the fields USUBJID, AGE, VISIT, reading LB1 (source 0) and,
// for the chain cases, VS1 (source 1), whose range reads LB1's field.
struct RowFixture {
  BindingContextBuilder builder;
  AstTree tree;
  // Runs on the lab source before it is handed to the builder. The default does nothing.
  std::function<void(BoundSource&)> change_lab = [](BoundSource&) {};
  // Runs last in context(), after row_fields is set, so it can override whatever the builder or
  // the fixture put there.
  std::function<void(DerivationBindingContext&)> change_context = [](DerivationBindingContext&) {};

  // Registration order fixes the source positions: LB1 is 0, VS1 is 1, SEL is 2 and GONE is 3.
  // Each call registers all four on the same builder, so a test calls this once per fixture.
  DerivationBindingContext context() {
    BoundSource lab = lab_intermediate();
    change_lab(lab);
    builder.source_entry("LB1", std::move(lab));
    BoundSource vitals;
    vitals.base = SourceBase::Named;
    vitals.name = "VS";
    vitals.columns = {{"VSORRES", 0}};
    IntermediateLookup lookup;
    lookup.id = "VS1";
    lookup.path = "intermediates[1]";
    // In the Intermediate form the number is a source position, so 0 points at LB1 and LB1 has to
    // be registered first. In the Field form used further down the same member holds a row field
    // position.
    lookup.range = RangeRead{RangeReadForm::Intermediate, 0, "intermediates[1].between"};
    vitals.lookup = std::move(lookup);
    builder.source_entry("VS1", std::move(vitals));
    // SEL carries no lookup and GONE has a failed base. They let EarlyExits reach the outcomes for
    // sources that are not usable intermediates.
    builder.source("SEL", {{"X", 0}}, SourceBase::Selected);
    builder.source("GONE", {}, SourceBase::Failed);
    builder.type("USUBJID", 0).type("AGE", 1).type("VISIT", 1).type("LB.USUBJID", 0);
    DerivationBindingContext context = builder.row_scope(tree, "R1");
    // These indexes, USUBJID 0, AGE 1 and VISIT 2, are what available_names, reads and RangeRead
    // in Field form refer to.
    context.row_fields = {"USUBJID", "AGE", "VISIT"};
    change_context(context);
    return context;
  }
};

struct Bound {
  std::string read;  // the read, "failed", or "error"
  std::vector<std::string> findings;
  std::vector<std::uint64_t> reads;
};

// Builds a new context on each call, so findings never carry over from one bind to the next.
// Findings and reads are collected in the context rather than returned, which is why they are
// copied out after the call.
Bound bind(RowFixture& fixture, std::string_view name) {
  DerivationBindingContext context = fixture.context();
  const auto result = binder::bind_row_intermediate_reference(context, name, "columns.X");
  Bound bound;
  // The result has two layers. An error in the outer one is a plan error, an empty inner one means
  // the reference failed with its reasons in the findings, and a filled one holds the read.
  bound.read = !result ? "error " + record_text(result.error())
               : *result ? binder::source_read_text(**result)
                         : "failed";
  bound.findings = described(context.findings);
  bound.reads = context.reads;
  return bound;
}

TEST(RowIntermediateReference, EarlyExits) {
  {
    RowFixture fixture;
    const Bound bound = bind(fixture, "LB1.AVAL");
    // LB1 is source 0 and AVAL is its column 2.
    EXPECT_EQ(bound.read, "SourceColumn(0, 2)");
    EXPECT_TRUE(bound.findings.empty());
    // The recorded read is row field 0, the USUBJID that the key matches on, and not the column
    // that was asked for.
    EXPECT_EQ(bound.reads, std::vector<std::uint64_t>{0});
  }
  {
    // Callers send only names of declared sources.
    RowFixture fixture;
    // A name without a declared source ends in a plan error instead of a finding, unlike GONE
    // below, which is declared but failed.
    EXPECT_EQ(bind(fixture, "XX.AVAL").read, "error Internal");
  }
  {
    RowFixture fixture;
    const Bound bound = bind(fixture, "GONE.A");
    EXPECT_EQ(bound.read, "failed");
    EXPECT_EQ(bound.findings,
              std::vector<std::string>{"UnknownReference { path: \"columns.X\", name: \"GONE.A\" }"});
  }
  {
    RowFixture fixture;
    // With a current intermediate set, the binder is working inside the derivations of AE1.
    // Reading SEL, which has no lookup, is then refused, and the finding names AE1 rather than SEL
    // as the intermediate.
    fixture.change_context = [](DerivationBindingContext& context) {
      context.current_intermediate = binder::CurrentIntermediate{"AE1", "AE"};
    };
    EXPECT_EQ(bind(fixture, "SEL.X").findings,
              std::vector<std::string>{R"(IntermediateDerivationSelfPhase at columns.X )"
                                       R"({"identifier":"SEL.X","intermediate":"AE1"})"});
  }
  {
    // The column is the whole text after the first ".".
    RowFixture fixture;
    // LB1.B.C splits into source LB1 and column B.C, which is entry 3 of the column list.
    // Splitting at the last dot would look for a source named LB1.B.
    EXPECT_EQ(bind(fixture, "LB1.B.C").read, "SourceColumn(0, 3)");
  }
  {
    RowFixture fixture;
    // The projection keeps only column 0, USUBJID. AVAL still exists at index 2 but is hidden, so
    // the reference fails as if the column could not be read.
    fixture.change_lab = [](BoundSource& lab) { lab.projection = std::vector<std::size_t>{0}; };
    const Bound bound = bind(fixture, "LB1.AVAL");
    EXPECT_EQ(bound.read, "failed");
    EXPECT_EQ(bound.findings, std::vector<std::string>{
                                  R"(LookupValueReference at columns.X {"identifier":"LB1.AVAL"})"});
  }
  {
    RowFixture fixture;
    // The missing key is reported at key_required_path, where the lookup is declared, and not at
    // columns.X, where it is read.
    fixture.change_lab = [](BoundSource& lab) {
      lab.lookup->keys.clear();
      lab.lookup->key_required_path = "intermediates[0]";
    };
    EXPECT_EQ(bind(fixture, "LB1.AVAL").findings,
              std::vector<std::string>{R"(IntermediateKeyRequired at intermediates[0] )"
                                       R"({"class":"intermediate_class","field":"key"})"});
  }
}

// Each case adds a second key to the valid one of the fixture and checks its kind against the
// donor column. The findings point at intermediates[0].key, built from the lookup's path: by_name
// has the path k, and it does not show up.
TEST(RowIntermediateReference, KeyKinds) {
  // Donor column 1 is VISITNUM, an int. The kinds argument is the set of kinds the literal may
  // have, and an empty set plays the part of NULL.
  const auto literal = [](ValueKinds kinds) {
    MatchValueBinding key;
    key.form = MatchValueForm::Literal;
    key.path = "intermediates[0].key[1]";
    key.donor_column = 1;
    key.kinds = kinds;
    return key;
  };
  // Starts from the same empty kind set as the NULL literal, so it is the Text form alone that
  // makes this value a str and brings the mismatch with the int donor.
  MatchValueBinding text = literal(ValueKinds());
  text.form = MatchValueForm::Text;
  text.reads = {ValueRead{ValueReadForm::Other, "t", 0}};
  MatchValueBinding by_name = reference_key("k", 1, row_field("USUBJID", 0));
  // Donor column 4 is LBDTC with kind 5. The row field is a str, yet no mismatch is reported
  // because the donor's kind is not known.
  MatchValueBinding unknown_donor = reference_key("k", 4, row_field("USUBJID", 0));
  struct Case {
    const char* name;
    MatchValueBinding key;
    std::vector<std::string> findings;
  };
  const Case cases[] = {
      {"a text value against an int donor", text,
       {R"(LookupKeyType at intermediates[0].key {"actual":"int","expected":"str",)"
        R"("intermediate":"LB1","source":"key[VISITNUM]"})"}},
      {"a reference is named by its read", by_name,
       {R"(LookupKeyType at intermediates[0].key {"actual":"int","expected":"str",)"
        R"("intermediate":"LB1","source":"USUBJID"})"}},
      {"a float literal fits an int donor", literal(ValueKinds::from_bits(ValueKinds::kFloat)), {}},
      {"a NULL literal fits every donor", literal(ValueKinds()), {}},
      {"an unknown donor kind is never reported", unknown_donor, {}},
  };
  for (const Case& c : cases) {
    RowFixture fixture;
    // The key is appended, so the fixture's own key at index 0 stays in place and any finding
    // comes from the added one. Capturing c by reference works because the hook runs within the
    // same iteration.
    fixture.change_lab = [&c](BoundSource& lab) { lab.lookup->keys.push_back(c.key); };
    const Bound bound = bind(fixture, "LB1.AVAL");
    EXPECT_EQ(bound.findings, c.findings) << c.name;
    // One finding on a key is enough to fail the whole read, although AVAL itself could be read.
    EXPECT_EQ(bound.read, c.findings.empty() ? "SourceColumn(0, 2)" : "failed") << c.name;
  }
}

// Covers where the value matched by a key comes from. A value that cannot be resolved is reported
// at the key's own path, whereas a value that exists but comes too late, or breaks the rules of a
// derivation, is reported at columns.X, where the intermediate is read.
TEST(RowIntermediateReference, MatchValueReads) {
  // Replaces the whole key list, so the key under test is the sole source of findings. The inner
  // lambda copies the key because it is called after with_key has returned.
  const auto with_key = [](MatchValueBinding key) {
    return [key](BoundSource& lab) { lab.lookup->keys = {key}; };
  };
  // A Plain read is resolved by its name. AGE therefore stays unresolved although the row has a
  // field AGE, while LB.USUBJID, qualified with the dataset that LB1 reads, is accepted.
  const auto plain = [](std::string name) {
    MatchValueBinding key;
    key.form = MatchValueForm::Expression;
    key.path = "intermediates[0].key[0]";
    key.reads = {ValueRead{ValueReadForm::Plain, std::move(name), 0}};
    return key;
  };
  // An opaque value lists no reads, so the finding takes its identifier from opaque_name.
  MatchValueBinding opaque;
  opaque.form = MatchValueForm::Opaque;
  opaque.path = "intermediates[0].key[0]";
  opaque.opaque_name = "SUBJ";
  const std::string unknown_age =
      R"(LookupMatchValueReference at intermediates[0].key[0] {"identifier":"AGE",)"
      R"("intermediate":"LB1"})";
  struct Case {
    const char* name;
    std::function<void(BoundSource&)> lab;
    std::function<void(DerivationBindingContext&)> context;
    std::vector<std::string> findings;
  };
  const std::function<void(DerivationBindingContext&)> same = [](DerivationBindingContext&) {};
  const Case cases[] = {
      {"a field the row builds later",
       with_key(reference_key("intermediates[0].key[0]", 0, row_field("AGE", 1))),
       [](DerivationBindingContext& context) { context.available_names = {{0}}; },
       {R"(IntermediateMatchPhaseBoundary at columns.X {"available_phase":"column_derivation",)"
        R"("identifier":"AGE","intermediate":"LB1","required_phase":"row_construction",)"
        R"("row":"R1"})"}},
      {"a column reader cannot supply it either",
       with_key(reference_key("intermediates[0].key[0]", 0, row_field("AGE", 1))),
       [](DerivationBindingContext& context) {
         // Only field 0 is available, so AGE at index 1 is not. With a column reader this becomes
         // an unresolved match value at the key, where the row case above reports a phase
         // boundary.
         context.available_names = {{0}};
         context.mode = binder::ReaderMode::ColumnReader;
       },
       {unknown_age}},
      {"an unqualified name is unresolved even when the row knows it", with_key(plain("AGE")),
       same, {unknown_age}},
      {"a name of the own record is read", with_key(plain("LB.USUBJID")), same, {}},
      {"an opaque value", with_key(opaque), same,
       {R"(LookupMatchValueReference at intermediates[0].key[0] {"identifier":"SUBJ",)"
        R"("intermediate":"LB1"})"}},
      {"inside an intermediate's derivations", with_key(plain("AGE")),
       [](DerivationBindingContext& context) {
         // The same unqualified AGE that was merely unresolved above now counts as a dependency of
         // AE1's derivations, and the finding names both AE1 and the intermediate it tried to
         // read.
         context.current_intermediate = binder::CurrentIntermediate{"AE1", "AE"};
       },
       {R"(IntermediateDerivationDependency at columns.X {"identifier":"AGE",)"
        R"("intermediate":"AE1","read":"LB1"})"}},
  };
  for (const Case& c : cases) {
    RowFixture fixture;
    fixture.change_lab = c.lab;
    fixture.change_context = c.context;
    const Bound bound = bind(fixture, "LB1.AVAL");
    EXPECT_EQ(bound.findings, c.findings) << c.name;
    EXPECT_EQ(bound.read, c.findings.empty() ? "SourceColumn(0, 2)" : "failed") << c.name;
  }
}

// AE.AGE belongs to the dataset of the current intermediate, but its kind is the unknown one,
// index 5. The reference still fails, and its finding is recorded as Withheld so that it is not
// presented as a settled error.
TEST(RowIntermediateReference, ADerivationDependencyOnAnUnsettledFieldIsHeldBack) {
  RowFixture fixture;
  fixture.builder.override_record("AE", binder::DatasetColumnKinds{{"AGE"}, {5}, {true}, true});
  fixture.change_lab = [](BoundSource& lab) {
    MatchValueBinding key;
    key.form = MatchValueForm::Expression;
    key.path = "intermediates[0].key[0]";
    key.reads = {ValueRead{ValueReadForm::Plain, "AE.AGE", 0}};
    lab.lookup->keys = {key};
  };
  fixture.change_context = [](DerivationBindingContext& context) {
    context.current_intermediate = binder::CurrentIntermediate{"AE1", "AE"};
  };
  // The context is used directly because the test needs the variant type of the finding, which
  // bind would turn into text.
  DerivationBindingContext context = fixture.context();
  // The dereference opens the outer result, so the assertion checks that the inner read is empty
  // and takes for granted that no plan error occurred.
  ASSERT_FALSE(*binder::bind_row_intermediate_reference(context, "LB1.AVAL", "columns.X"));
  ASSERT_EQ(context.findings.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<finding_cause::Withheld>(context.findings.front()));
}

// Repeats one failing reference on a single context. Dropping the duplicate finding must not turn
// the later attempts into successes, so every round has to come back empty while the list stays at
// one entry.
TEST(RowIntermediateReference, APhaseBoundaryIsAppendedOnceButFailsEachTime) {
  RowFixture fixture;
  fixture.change_lab = [](BoundSource& lab) {
    lab.lookup->keys = {reference_key("intermediates[0].key[0]", 0, row_field("AGE", 1))};
  };
  fixture.change_context = [](DerivationBindingContext& context) {
    context.available_names = {{0}};
  };
  DerivationBindingContext context = fixture.context();
  for (int round = 0; round < 3; ++round) {
    const auto result = binder::bind_row_intermediate_reference(context, "LB1.AVAL", "columns.X");
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
  }
  EXPECT_EQ(context.findings.size(), 1u);
}

TEST(RowIntermediateReference, CataloguedReadsAtThePhase) {
  // VISIT (field 2) is computed after the reader builds its rows.
  const auto visit_not_available = [](DerivationBindingContext& context) {
    // Leaves out index 2, so VISIT is the one field of the row that is not yet available.
    context.available_names = std::vector<std::uint64_t>{0, 1};
  };
  // VS1's range reads a field of LB1, which reads VISIT (field 2) directly.
  const auto lab_reads_visit = [](BoundSource& lab) {
    lab.lookup->range = RangeRead{RangeReadForm::Field, 2, "intermediates[0].between"};
  };
  {
    RowFixture fixture;
    fixture.change_lab = lab_reads_visit;
    fixture.change_context = visit_not_available;
    // The walk goes from VS1 to source 0, LB1, whose range reads field 2, VISIT. The finding names
    // VS1, the intermediate that was asked for, and lists the range paths from VS1 down to LB1 as
    // the chain that led there.
    const Bound bound = bind(fixture, "VS1.VSORRES");
    EXPECT_EQ(bound.read, "failed");
    EXPECT_EQ(bound.findings,
              std::vector<std::string>{
                  R"(IntermediateMatchPhaseBoundary at columns.X intermediates[1].between.value )"
                  R"(intermediates[0].between.value {"available_phase":"column_derivation",)"
                  R"("identifier":"VISIT","intermediate":"VS1","required_phase":"row_construction",)"
                  R"("row":"R1"})"});
    // Row field 0 comes from LB1's key, reached through VS1, which has no key of its own. It is
    // recorded even though the read failed, and the unavailable field 2 is not.
    EXPECT_EQ(bound.reads, std::vector<std::uint64_t>{0});
  }
  {
    // Read directly, the chain of one path adds nothing.
    RowFixture fixture;
    fixture.change_lab = lab_reads_visit;
    fixture.change_context = visit_not_available;
    EXPECT_EQ(bind(fixture, "LB1.AVAL").findings,
              std::vector<std::string>{
                  R"(IntermediateMatchPhaseBoundary at columns.X {"available_phase":)"
                  R"("column_derivation","identifier":"VISIT","intermediate":"LB1",)"
                  R"("required_phase":"row_construction","row":"R1"})"});
  }
  {
    // Outside a row template the boundary is an output reference finding.
    RowFixture fixture;
    fixture.change_lab = lab_reads_visit;
    // The availability is the same as before and only the mode differs. The finding then carries
    // no row and gives the field as column 2.
    fixture.change_context = [&](DerivationBindingContext& context) {
      visit_not_available(context);
      context.mode = binder::ReaderMode::ColumnReader;
    };
    EXPECT_EQ(bind(fixture, "LB1.AVAL").findings,
              std::vector<std::string>{"OutputReference { path: \"columns.X\", name: \"VISIT\", "
                                       "row: None, finding: PhaseBoundary { column: 2 } }"});
  }
  {
    RowFixture fixture;
    fixture.change_context = [](DerivationBindingContext& context) {
      // The row has three fields, so 3 is past the last valid index. A bad availability list is a
      // plan error and not a finding.
      context.available_names = std::vector<std::uint64_t>{0, 3};
    };
    EXPECT_EQ(bind(fixture, "LB1.AVAL").read, "error Catalog(InvalidAvailableOutput)");
  }
}

// Fills in the read lists of the lookup directly, without keys or ranges. The base is Named
// because a failed one makes the collection return nothing.
BoundSource reading_source(std::vector<std::uint64_t> fields, std::vector<std::size_t> sources) {
  BoundSource source;
  source.base = SourceBase::Named;
  IntermediateLookup lookup;
  lookup.field_reads = std::move(fields);
  lookup.source_reads = std::move(sources);
  source.lookup = std::move(lookup);
  return source;
}

TEST(CollectUniqueReads, AscendingOnceThroughEarlierSources) {
  std::vector<BoundSource> sources = {reading_source({7, 3}, {}), reading_source({7}, {0})};
  // Source 1 reads field 7 and source 0, which reads 7 and 3. The union is sorted and 7 appears
  // once.
  EXPECT_EQ(*binder::collect_unique_reads(1, sources), (std::vector<std::uint64_t>{3, 7}));
  // Source 2 lists itself. A source may read only those before it, which is what rules out cycles,
  // so the collection gives no value.
  sources.push_back(reading_source({}, {2}));
  EXPECT_FALSE(binder::collect_unique_reads(2, sources).has_value());
  // Position 9 lies outside the list and also gives no value instead of an access past the end.
  EXPECT_FALSE(binder::collect_unique_reads(9, sources).has_value());
  // The failure sits in source 0 while source 1 is asked for, so a failed source spoils those that
  // read it.
  sources[0].base = SourceBase::Failed;
  EXPECT_FALSE(binder::collect_unique_reads(1, sources).has_value());
}

// Each source reads the two before it: every path is walked once, so the
// walk stays linear where following each path would double at every step.
TEST(CollectUniqueReads, SharedSourcesAreWalkedOnce) {
  std::vector<BoundSource> sources = {reading_source({0}, {}), reading_source({1}, {0})};
  for (std::size_t position = 2; position < 120; ++position) {
    // Each source reads the field with its own number, so all 120 fields show up only if every
    // source down to 0 was reached.
    sources.push_back(reading_source({position}, {position - 1, position - 2}));
  }
  const auto reads = binder::collect_unique_reads(119, sources);
  ASSERT_TRUE(reads.has_value());
  EXPECT_EQ(reads->size(), 120u);
}

// The index is handed the list on every call and must notice entries appended since the last one.
// Querying after each of 20000 appends also makes a full rescan per query costly.
TEST(LookupFindingIndex, FindsEqualLookupFindingsAsTheListGrows) {
  const auto lookup = [](std::string identifier) {
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::LookupValueReference, "p");
    diagnostic.with("identifier", JsonValue::string(std::move(identifier)));
    return diagnostic;
  };
  binder::LookupFindingIndex index;
  std::vector<FindingCause> findings;
  // The diagnostic equals the one searched for, but it is wrapped as a Source finding, and only
  // Lookup findings count.
  findings.push_back(finding_cause::Source{{lookup("A")}});
  EXPECT_FALSE(index.contains(findings, lookup("A")));  // not a Lookup finding
  for (int i = 0; i < 20000; ++i) {
    findings.push_back(finding_cause::Lookup{{lookup("N" + std::to_string(i))}});
    ASSERT_TRUE(index.contains(findings, lookup("N" + std::to_string(i))));
    ASSERT_FALSE(index.contains(findings, lookup("M" + std::to_string(i))));
  }
  // N1 is in the list without a span. Adding a span makes the diagnostic unequal, so position in
  // the source text is part of the comparison.
  Diagnostic spanned = lookup("N1");
  spanned.source_span = SourceSpan{0, 1};
  EXPECT_FALSE(index.contains(findings, spanned));
  // Another list is indexed from its start.
  std::vector<FindingCause> other;
  other.push_back(finding_cause::Lookup{{lookup("B")}});
  EXPECT_TRUE(index.contains(other, lookup("B")));
  // N1 was indexed from the first list and must not leak into answers about the second.
  EXPECT_FALSE(index.contains(other, lookup("N1")));
}

}  // namespace
}  // namespace quelt
