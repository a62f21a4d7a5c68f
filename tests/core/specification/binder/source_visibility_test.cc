/*
 * Checks how a name is traced to a column and whether that column may be read. The tests go from
 * small steps to whole answers: finding a field in one source, judging the visibility of a
 * position, splitting a dotted name at its source, and then resolving a reference to a kind
 * through the sources and the typing scope. The last test covers dotted references under grouping,
 * where the answer is a list of findings. A recurring rule is that the first match decides, even
 * if it is hidden and a later one is not.
 */
#include "core/specification/binder/source_visibility.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/expression/typing_scope.h"
#include "core/specification/finding_cause.h"
#include "core/specification/finding_records.h"
#include "support/fake_binder_services.h"

namespace quelt {
namespace {

// The contexts below need some tree to be built with; the references are resolved by name, so an
// empty one is enough.
const AstTree kVisibilityTree{};

using binder::BoundSource;
using binder::ReferenceKind;
using binder::SourceBase;
using testing::BindingContextBuilder;

// Names the columns after their positions, C0, C1 and so on, so a test can tell from a name which
// position to expect.
BoundSource with_base(SourceBase base, std::size_t columns) {
  BoundSource source;
  source.base = base;
  for (std::size_t i = 0; i < columns; ++i) source.columns.push_back({"C" + std::to_string(i), 0});
  return source;
}

TEST(LookupSourceField, FirstFieldOfThatNameWithItsVisibility) {
  // The columns become C0, C1, C2, C1, and the projection lists position 2 alone. Looking up C1
  // must give position 1 as hidden, without going on to the second C1 at position 3.
  BoundSource projected = with_base(SourceBase::Named, 3);
  projected.columns.push_back({"C1", 0});
  projected.projection = std::vector<std::size_t>{2};
  // An input source has no columns of its own here; they come from the input list through
  // input_index, and index 1 selects AE.
  BoundSource input = with_base(SourceBase::Input, 0);
  input.input_index = 1;
  const std::vector<binder::InputEntry> inputs = {{"DM", {{"AGE", 1}}}, {"AE", {{"AESEQ", 1}}}};
  BoundSource past_inputs = input;
  // Equal to the number of inputs, so it is the first index out of range, and the lookup must
  // answer with nothing.
  past_inputs.input_index = 2;
  struct Case {
    const char* name;
    const BoundSource& source;
    std::string_view field;
    std::optional<binder::SourceField> found;
  };
  // Keep this a plain array with braces: the case members are references, and this form extends
  // the life of temporaries such as the failed source to that of the array. Copied into a vector,
  // they would dangle. The failed source does have a column C0, but nothing may be found in it.
  const Case cases[] = {
      {"the first of two fields of that name, hidden", projected, "C1", binder::SourceField{false, 1}},
      {"a visible field", projected, "C2", binder::SourceField{true, 2}},
      {"names differing in case", projected, "c2", std::nullopt},
      {"an input's declared columns", input, "AESEQ", binder::SourceField{true, 0}},
      {"an input past the inputs", past_inputs, "AESEQ", std::nullopt},
      {"a failed source", with_base(SourceBase::Failed, 2), "C0", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(binder::lookup_source_field(c.source, inputs, c.field), c.found) << c.name;
  }
}

TEST(SourceColumnIsVisible, BaseFormsExtensionsAndProjections) {
  BoundSource selected = with_base(SourceBase::Selected, 4);
  // Positions 0 and 2 are readable, 1 and 3 are not. The extension below starts at 3 and has five
  // columns, so position 3 becomes visible, position 1 stays hidden and position 5 is past the
  // end.
  selected.readable = {0, 2};
  BoundSource selected_extended = selected;
  selected_extended.extension = binder::SourceExtension{{"C0", "C1", "C2", "C3", "D4"}, {}, 3};
  BoundSource record = with_base(SourceBase::Record, 2);
  BoundSource record_extended = record;
  // The record has two columns of its own and the extension appends from position 2, which makes
  // position 3 the visible column D3.
  record_extended.extension = binder::SourceExtension{{"C0", "C1", "D2", "D3"}, {}, 2};
  BoundSource projected = with_base(SourceBase::Named, 3);
  projected.projection = std::vector<std::size_t>{1};
  BoundSource overridden = with_base(SourceBase::Selected, 3);
  // The two override columns make positions 0 and 1 visible. Position 2 falls back to the selected
  // form, whose readable list is empty, so it is hidden.
  overridden.override_columns = std::vector<std::string>{"X", "Y"};
  BoundSource overridden_projected = overridden;
  // The projection also applies to override columns: with position 0 listed, position 1 is hidden
  // although the override alone would show it.
  overridden_projected.projection = std::vector<std::size_t>{0};

  struct Case {
    const char* name;
    const BoundSource& source;
    std::size_t position;
    bool visible;
  };
  const BoundSource input = with_base(SourceBase::Input, 0);
  // As above, the array keeps the temporary source alive. Position 7 of the input, which has no
  // columns stored, is still visible: this form does not check the range.
  const Case cases[] = {
      {"an input column", input, 7, true},
      {"a named column", with_base(SourceBase::Named, 1), 0, true},
      {"a readable selected position", selected, 2, true},
      {"an unreadable selected position", selected, 1, false},
      {"an unreadable position before the extension's start", selected_extended, 1, false},
      {"an unreadable position at the extension's start", selected_extended, 3, true},
      {"past the extension's columns", selected_extended, 5, false},
      {"a record position below its columns", record, 1, true},
      {"a record position past its columns without extension", record, 2, false},
      {"a record's appended column", record_extended, 3, true},
      {"a projection hides an unlisted column", projected, 0, false},
      {"a projection keeps a listed column", projected, 1, true},
      {"override columns are visible", overridden, 1, true},
      {"past the override columns the base form decides", overridden, 2, false},
      {"a projection narrows override columns", overridden_projected, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(binder::source_column_is_visible(c.source, c.position), c.visible);
  }
}

TEST(ResolveSourcePrefix, SplitsAtTheFirstDotAndTakesTheFirstSource) {
  // A is declared twice, at indexes 0 and 2, and index 0 wins. The rest of the name keeps its
  // later dots, so "A.B.C" gives index 0 and "B.C", even though B is a source too. A name without
  // a dot, or with an undeclared prefix, gives nothing.
  const std::vector<binder::DeclaredSource> sources = {{"A", 0}, {"B", 0}, {"A", 1}};
  EXPECT_EQ(binder::resolve_source_prefix(sources, "A.B.C"), (binder::SourcePrefix{0, "B.C"}));
  EXPECT_EQ(binder::resolve_source_prefix(sources, "B.X"), (binder::SourcePrefix{1, "X"}));
  EXPECT_EQ(binder::resolve_source_prefix(sources, "A"), std::nullopt);
  EXPECT_EQ(binder::resolve_source_prefix(sources, "A.B.C.D"), (binder::SourcePrefix{0, "B.C.D"}));
  EXPECT_EQ(binder::resolve_source_prefix(sources, "X.A"), std::nullopt);
}

TEST(ResolveReferenceKind, SourcesFirstThenTheTypingScope) {
  BindingContextBuilder builder;
  // EX has DOSE at positions 0 and 1, and the projection shows positions 1 and 2. EX.DOSE finds
  // the hidden first one and is therefore unknown, while EX.ROUTE at position 2 is readable. For
  // DM the kind table restates AGE from 1 to 2, which resolves to a float; BRTHDTC is not in the
  // table and keeps its date kind.
  builder.input("DM", {{"AGE", 1}, {"BRTHDTC", 3}})
      .source("EX", {{"DOSE", 2}, {"DOSE", 0}, {"ROUTE", 0}})
      .source_entry("LB", BoundSource{})
      .project("EX", {1, 2})
      .override_record("DM", binder::DatasetColumnKinds{{"AGE"}, {2}, {true}, true});
  // DM.SEX is typed here on purpose: DM is a declared source without that column, so the reference
  // must stay unknown and not fall through to this entry.
  builder.type("BMI", 2).type("TRTSDT", 3).type("DM.SEX", 0);
  BoundSource past_inputs;
  past_inputs.base = SourceBase::Input;
  // There is one input, so index 9 is out of range and must resolve to unknown.
  past_inputs.input_index = 9;
  builder.source_entry("XX", past_inputs);
  const binder::DerivationBindingContext context = builder.column_scope(kVisibilityTree);

  struct Case {
    const char* name;
    const char* reference;
    ReferenceKind kind;
  };
  const Case cases[] = {
      {"an input column restated by the kind table", "DM.AGE", ReferenceKind::Float},
      {"a date column converts to reference date", "DM.BRTHDTC", ReferenceKind::Date},
      {"a source column the source lacks is unknown, not the typing scope's", "DM.SEX",
       ReferenceKind::Unknown},
      {"the first of two columns of a name decides even when hidden", "EX.DOSE",
       ReferenceKind::Unknown},
      {"a visible column", "EX.ROUTE", ReferenceKind::Str},
      {"a failed source", "LB.AVAL", ReferenceKind::Unknown},
      {"an input past the declared inputs", "XX.A", ReferenceKind::Unknown},
      {"an unqualified name of the typing scope", "BMI", ReferenceKind::Float},
      {"a typing-scope date", "TRTSDT", ReferenceKind::Date},
      {"an unknown name", "WEIGHT", ReferenceKind::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(binder::resolve_reference_kind(context, c.reference), c.kind);
  }
  // An unknown reference allows all value kinds, so it rules nothing out, whereas a known one
  // narrows the set to its own kind.
  EXPECT_EQ(binder::reference_kinds(context, "LB.AVAL"), ValueKinds::all());
  EXPECT_EQ(binder::reference_kinds(context, "TRTSDT"), ValueKinds::from_bits(ValueKinds::kDate));
}

std::vector<std::string> texts_of(const std::vector<ReferenceFinding>& findings) {
  std::vector<std::string> texts;
  for (const ReferenceFinding& finding : findings) texts.push_back(record_text(finding));
  return texts;
}

TEST(ResolveDottedReference, ModesGroupKeysAndKinds) {
  TypingScope typing;
  typing.qualified_names["DM"].source_link = 0;
  // AGE is an integer column. The cases that expect kind 5 draw no type finding from it, which
  // leaves the other checks to be seen alone; kinds 0 and 2 stand for string and float and do
  // clash.
  typing.qualified_names["DM"].columns["AGE"] = ScopedColumn{0, ColumnType::Int};
  typing.qualified_names["AE"].source_link = 1;
  typing.qualified_names["AE"].columns["AESEV"] = ScopedColumn{0, ColumnType::Str};

  using binder::DottedReferenceOptions;
  namespace gk = binder::group_keys;
  // An absent list means no grouping, while a present but empty list means grouping in which no
  // column is a key, so DM.AGE then gets a row-group finding.
  const auto flat = [](std::optional<std::vector<std::string>> keys) {
    return binder::GroupKeys{gk::Flat{std::move(keys)}};
  };
  const auto grouped = [](std::vector<gk::GroupedEntry> entries) {
    return binder::GroupKeys{gk::Grouped{std::move(entries)}};
  };
  struct Case {
    const char* name;
    const char* reference;
    binder::KindIndex expected;
    // Filled by position in the cases: group keys, drivers, the single-driver flag, the
    // any-qualifier flag, and the mode, which the cases call mode 0 when it is left out.
    DottedReferenceOptions options;
    std::vector<ReferenceFinding> findings;
  };
  // The order of checks shows in the results. With a single driver, a wrong qualifier is a driver
  // mismatch even if it is unknown. Without grouping, a qualifier that is listed as the second
  // driver gets a row-phase finding in mode 0. In the grouped case where DM is not a driver, the
  // result is empty despite the expected kind 0, so the type check is not reached; elsewhere a
  // group finding comes before a type finding.
  const std::vector<Case> cases = {
      {"readable, ungrouped", "DM.AGE", 5, {flat(std::nullopt), {"DM"}}, {}},
      {"unknown qualifier", "XX.AGE", 5, {flat(std::nullopt), {"DM"}},
       {reference_finding::UnknownField{}}},
      {"single driver other than the qualifier, known or not", "XX.AGE", 5,
       {flat(std::nullopt), {"AE"}, true}, {reference_finding::DriverMismatch{}}},
      {"single driver without drivers", "DM.AGE", 5, {flat(std::nullopt), {}, true},
       {reference_finding::DriverMismatch{}}},
      {"a present but empty key list groups everything", "DM.AGE", 5, {flat({{}}), {"DM"}},
       {reference_finding::RowGroup{}}},
      {"a listed key", "DM.AGE", 5, {flat({{"DM.AGE"}}), {"DM"}}, {}},
      {"a second driver reads at the wrong phase", "DM.AGE", 5, {flat(std::nullopt), {"AE", "DM"}},
       {reference_finding::RowPhase{}}},
      {"mode 1 adds nothing", "DM.AGE", 5, {flat({{}}), {"AE", "DM"}, false, false, 1}, {}},
      {"mode 2: not the first driver", "DM.AGE", 5, {flat(std::nullopt), {"AE"}, false, false, 2},
       {reference_finding::RowPhase{}}},
      {"mode 2: the first driver", "DM.AGE", 5, {flat(std::nullopt), {"DM"}, false, false, 2}, {}},
      {"any qualifier skips the flat checks", "DM.AGE", 5, {flat({{}}), {"DM"}, false, true}, {}},
      {"grouped, not a driver, mode 0: nothing at all", "DM.AGE", 0,
       {grouped({{"DM", {}}}), {"AE"}}, {}},
      {"grouped, driver, an entry lacking the name", "DM.AGE", 5,
       {grouped({{"DM", {"DM.AGE"}}, {"DM", {"DM.SEX"}}}), {"DM"}},
       {reference_finding::ColumnGroup{}}},
      {"grouped, both entries list the name", "DM.AGE", 5,
       {grouped({{"DM", {"DM.AGE"}}, {"DM", {"DM.AGE"}}}), {"DM"}}, {}},
      {"a kind mismatch", "DM.AGE", 0, {flat(std::nullopt), {"DM"}},
       {reference_finding::IncompatibleInputType{ColumnType::Str, ColumnType::Int}}},
      {"a group finding before the kind finding", "DM.AGE", 2, {flat({{}}), {"DM"}},
       {reference_finding::RowGroup{},
        reference_finding::IncompatibleInputType{ColumnType::Float, ColumnType::Int}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = binder::resolve_dotted_reference(typing, c.reference, c.expected, c.options);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(texts_of(*answer), texts_of(c.findings));
  }
  // No dot means that this function does not apply, which is a different answer from an empty list
  // of findings.
  EXPECT_EQ(binder::resolve_dotted_reference(typing, "AGE", 0, {}), std::nullopt);
}

}  // namespace
}  // namespace quelt
