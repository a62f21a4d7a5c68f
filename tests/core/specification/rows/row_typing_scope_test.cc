/*
 * Checks the names and relations that expressions in row templates are typed against.
 * build_row_name_index comes first and maps bare output fields and qualified driver columns to
 * positions and types. build_row_typing_scope takes over that index and adds a relation for each
 * other dataset that can be joined, and row_typing_scope makes the copy for one template. Repeated
 * or empty names are refused with a catalog error.
 */
#include "core/specification/finding_cause.h"
#include "core/specification/rows/row_typing_scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt::rows {
namespace {

using binder::ColumnEntry;

binder::BoundSource projected_intermediate() {
  binder::BoundSource source;
  source.base = binder::SourceBase::Named;
  source.name = "LB1";
  source.columns = {{"A", 1}, {"B", 0}, {"C", 3}};
  // Keeps A and C and hides B, the middle column, so that a position counted over visible columns
  // alone would put C at 1 instead of 2.
  source.projection = std::vector<std::size_t>{0, 2};
  return source;
}

// A hidden column keeps its position (C stays at 2) but no written name
// reaches it, and no text with a NUL byte is left in the index.
TEST(RowNameIndex, HiddenColumnsKeepTheirPositionsWithoutAName) {
  const binder::BoundSource source = projected_intermediate();
  const std::vector<RowField> fields = {{"USUBJID", 0}};
  const auto index = build_row_name_index(fields, source.columns, "LB1", &source, {}, {});
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->hidden_columns, std::vector<std::size_t>{1});
  const auto& columns = index->names.qualified_names.at("LB1").columns;
  EXPECT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns.at("C").position, 2u);
  // C was declared with kind 3, which reads as Date.
  EXPECT_EQ(columns.at("C").type, ColumnType::Date);
  EXPECT_FALSE(lookup_dotted_name(index->names, "LB1.B").has_value());
  for (const auto& [name, column] : columns) EXPECT_EQ(name.find('\0'), std::string::npos);
  EXPECT_EQ(index->names.bare_names.at("USUBJID").position, 0u);
}

// Without a bound source a column takes its dataset's restated kind, else
// its declared one.
TEST(RowNameIndex, InputColumnsTakeRestatedKinds) {
  binder::ColumnKindTable kinds;
  kinds.names = {"DM"};
  // Paired by position with the dataset names above. Only AGE is restated, from 0 to 1, so it
  // becomes Int, while SEX falls back to its declared 0 and reads as Str.
  kinds.records = {binder::DatasetColumnKinds{{"AGE"}, {1}, {true}, true}};
  const std::vector<ColumnEntry> columns = {{"AGE", 0}, {"SEX", 0}};
  const auto index = build_row_name_index({}, columns, "DM", nullptr, kinds, {});
  ASSERT_TRUE(index.has_value());
  const auto& named = index->names.qualified_names.at("DM").columns;
  EXPECT_EQ(named.at("AGE").type, ColumnType::Int);
  EXPECT_EQ(named.at("SEX").type, ColumnType::Str);
}

// The error tells which side repeats a name: DuplicateOutput for the template's fields,
// DuplicateField for the driver's columns. The differing kinds of the two X fields do not make
// them distinct.
TEST(RowNameIndex, RepeatedNamesAreRefused) {
  const std::vector<RowField> repeated_fields = {{"X", 0}, {"X", 1}};
  EXPECT_EQ(build_row_name_index(repeated_fields, {}, "DM", nullptr, {}, {}).error(),
            PlanError(plan_error::Catalog{CatalogErrorKind::DuplicateOutput}));
  const std::vector<ColumnEntry> repeated_columns = {{"A", 0}, {"A", 0}};
  EXPECT_EQ(build_row_name_index({}, repeated_columns, "DM", nullptr, {}, {}).error(),
            PlanError(plan_error::Catalog{CatalogErrorKind::DuplicateField}));
}

// AE is declared twice, the second time without keys, and LB appears as two inputs and two
// intermediates, so the rules for repeated names can be seen in one scope.
struct ScopeFixture {
  std::vector<RowField> fields = {{"USUBJID", 0}, {"AGE", 1}};
  std::vector<binder::InputEntry> inputs = {
      {"DM", {{"USUBJID", 0}, {"AGE", 1}}},
      {"AE", {{"USUBJID", 0}, {"AESEQ", 5}}},
      {"LB", {{"USUBJID", 0}}},
      {"LB", {{"USUBJID", 0}, {"LBSEQ", 1}}},
  };
  SpecTypingContext context{{{"DM", std::vector<std::string>{"USUBJID"}},
                             {"AE", std::vector<std::string>{"USUBJID"}},
                             {"AE", std::nullopt}},
                            {{"LB", true}, {"LB", false}, {"AE", false}}};

  // The index is built for DM whatever is passed; skipped names the dataset that gets no relation.
  std::expected<RowTypingScope, PlanError> build(std::string_view skipped) const {
    auto index = build_row_name_index(fields, inputs[0].columns, "DM", nullptr, {}, {});
    EXPECT_TRUE(index.has_value());
    return build_row_typing_scope(context, std::move(*index), std::nullopt, inputs, {}, skipped);
  }
};

// The driver is never its own relation; the last input declaration of a
// name decides its key; a later candidate of a name replaces an earlier
// one; only an intermediate with inner_join makes a pair relation.
TEST(RowTypingScope, RelationsPerJoinableDataset) {
  const ScopeFixture fixture;
  const auto scope = fixture.build("DM");
  ASSERT_TRUE(scope.has_value());
  EXPECT_FALSE(scope->relations.contains("DM"));
  ASSERT_EQ(scope->relations.size(), 2u);

  const ScopeRelation& ae = scope->relations.at("AE");
  // The second declaration of AE has no keys and overrides the first, so there are no names to
  // match on and the name scope is NoNames.
  EXPECT_TRUE(ae.keys.empty());
  EXPECT_FALSE(ae.pair);
  EXPECT_EQ(ae.candidate, 1u);
  EXPECT_TRUE(std::holds_alternative<local_scope_outcome::NoNames>(ae.name_scope));
  // Unknown kinds read as str in the column list, and stay unknown in the map.
  EXPECT_EQ(ae.columns[1], (ColumnEntry{"AESEQ", 0}));
  EXPECT_EQ(ae.column_positions.at("AESEQ"), (std::pair<std::size_t, binder::KindIndex>{1, 5}));

  const ScopeRelation& lb = scope->relations.at("LB");
  // Position in inputs: the LB at 3, with two columns, has replaced the one at 2.
  EXPECT_EQ(lb.candidate, 3u);
  EXPECT_EQ(lb.columns.size(), 2u);
  // The first LB intermediate has inner_join and the second does not; the later one does not take
  // the pair away.
  EXPECT_TRUE(lb.pair);
}

// Skipping AE lets DM become a relation. Its key USUBJID is also output field 0, and that position
// is stored with the key, which gives a scope by positions.
TEST(RowTypingScope, KeysCarryTheirFieldPositions) {
  const ScopeFixture fixture;
  const auto scope = fixture.build("AE");
  ASSERT_TRUE(scope.has_value());
  const ScopeRelation& dm = scope->relations.at("DM");
  ASSERT_EQ(dm.keys.size(), 1u);
  EXPECT_EQ(dm.keys[0], (std::pair<std::string, std::optional<std::uint64_t>>{"USUBJID", 0}));
  EXPECT_TRUE(std::holds_alternative<local_scope_outcome::Positions>(dm.name_scope));
}

TEST(RowTypingScope, MalformedRelationColumnsAreRefused) {
  ScopeFixture fixture;
  // This is the earlier LB, which a later candidate would replace. Its columns are still checked,
  // so a bad declaration is refused even when another one would win.
  fixture.inputs[2].columns.push_back({"USUBJID", 0});
  EXPECT_EQ(fixture.build("DM").error(),
            PlanError(plan_error::Catalog{CatalogErrorKind::DuplicateField}));
  // Replaces the whole list, so the repeated name is gone and the empty name alone causes the
  // second error.
  fixture.inputs[2].columns = {{"", 0}};
  EXPECT_EQ(fixture.build("DM").error(),
            PlanError(plan_error::Catalog{CatalogErrorKind::EmptyName}));
}

TEST(RowTypingScope, TemplateCopyRecordsDriverAndGroupKeys) {
  const ScopeFixture fixture;
  const auto scope = fixture.build("DM");
  ASSERT_TRUE(scope.has_value());
  // The copy keeps the relations of the shared scope and adds what belongs to one template: its
  // dataset and its group keys, still in their qualified spelling.
  const RowTypingScope copy =
      row_typing_scope(*scope, "DM", std::vector<std::string>{"DM.USUBJID"});
  EXPECT_EQ(copy.template_dataset, "DM");
  EXPECT_EQ(copy.group_by, std::vector<std::string>{"DM.USUBJID"});
  EXPECT_EQ(copy.relations.size(), scope->relations.size());
}

}  // namespace
}  // namespace quelt::rows
