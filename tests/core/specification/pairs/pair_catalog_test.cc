/*
 * Covers the naming and typing helpers behind a pair lookup, in which two sides are joined into
 * one record. The tests check the internal column names, the narrowing of value kinds to a column
 * type code, the catalog that resolves "dataset.field" to a record position, and the choice of
 * derivations a plan exposes. Type codes run through all but the first: 0 str, 1 int, 2 float, 3
 * date, 4 datetime, 5 unknown.
 */
#include "core/specification/finding_cause.h"
#include "core/specification/pairs/pair_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt {
namespace {

TEST(PairCatalog, InternalNamesBeginWithNul) {
  const std::string left = pair_record_column_name(PairColumnWord::Left, 0);
  EXPECT_EQ(left.size(), 6u);
  // The explicit length is needed: built from the bare literal, the string would end at the
  // leading NUL and be empty. One NUL plus "left0" makes 6.
  EXPECT_EQ(left, std::string("\0left0", 6));
  EXPECT_EQ(pair_record_column_name(PairColumnWord::Right, 12), std::string("\0right12", 8));
  EXPECT_EQ(pair_record_column_name(PairColumnWord::Value, 3), std::string("\0value3", 7));
}

TEST(PairCatalog, KindsNarrowToOneColumnType) {
  const auto kinds = [](std::uint8_t bits) { return ValueKinds::from_bits(bits); };
  struct Case {
    std::string_view what;
    ValueKinds kinds;
    std::uint8_t column;
    std::optional<std::uint8_t> single;
  };
  // The two functions differ on mixed kinds. column_type_of_kinds must give some code, so int or
  // float widens to 2 and other mixtures, bool and nothing fall back to 0. single_column_type
  // gives a code for exactly one column kind and nullopt otherwise, so a real str can be told from
  // the fallback 0.
  const Case cases[] = {
      {"str", kinds(ValueKinds::kStr), 0, 0},
      {"int", kinds(ValueKinds::kInt), 1, 1},
      {"float", kinds(ValueKinds::kFloat), 2, 2},
      {"date", kinds(ValueKinds::kDate), 3, 3},
      {"datetime", kinds(ValueKinds::kDateTime), 4, 4},
      {"int or float", kinds(ValueKinds::kInt | ValueKinds::kFloat), 2, std::nullopt},
      {"date or datetime", kinds(ValueKinds::kDate | ValueKinds::kDateTime), 0, std::nullopt},
      {"nothing", kinds(0), 0, std::nullopt},
      {"bool", kinds(ValueKinds::kBool), 0, std::nullopt},
      {"int or bool", kinds(ValueKinds::kInt | ValueKinds::kBool), 0, std::nullopt},
      {"every kind", ValueKinds::all(), 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(column_type_of_kinds(c.kinds), c.column) << c.what;
    EXPECT_EQ(single_column_type(c.kinds), c.single) << c.what;
  }
}

TEST(PairCatalog, DatasetFieldsAnswerTheirRecordPositions) {
  const std::vector<IntermediateField> outputs = {
      {pair_record_column_name(PairColumnWord::Left, 0), 0},
      {pair_record_column_name(PairColumnWord::Right, 0), 2},
      {"DOSE", 2}};
  // A field is its name, its record position and its type code.
  const std::vector<PositionedDataset> sides = {{"AE", {{"USUBJID", 0, 0}}},
                                                {"CM", {{"CMDOSE", 1, 2}, {"X", 2, 5}}}};
  const std::vector<std::uint8_t> types = {0, 2, 2};
  const auto built = build_pair_catalog(outputs, types, sides);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->column_types, types);
  const auto field = lookup_dotted_name(built->catalog, "CM.CMDOSE");
  ASSERT_TRUE(field.has_value());
  EXPECT_EQ(field->column.position, 1u);
  EXPECT_EQ(field->column.type, ColumnType::Float);
  // Code 5 becomes an absent type; the field itself is still found.
  EXPECT_EQ(lookup_dotted_name(built->catalog, "CM.X")->column.type, std::nullopt);
  EXPECT_EQ(lookup_dotted_name(built->catalog, "DOSE")->column.position, 2u);
  // Side fields need their dataset prefix; bare names reach the outputs alone.
  EXPECT_FALSE(lookup_dotted_name(built->catalog, "USUBJID").has_value());

  struct Case {
    std::string_view what;
    std::vector<PositionedDataset> datasets;
    CatalogErrorKind error;
  };
  // The outputs and types are the valid ones from above, so the refusal can come only from the
  // datasets. The catalog's own error kind is passed on wrapped in plan_error::Catalog.
  const Case refused[] = {
      {"both sides named alike",
       {{"AE", {{"A", 0, 0}}}, {"AE", {{"B", 1, 0}}}},
       CatalogErrorKind::DuplicateDataset},
      {"an empty field name", {{"AE", {{"", 0, 0}}}}, CatalogErrorKind::EmptyName},
      {"an empty dataset name", {{"", {{"A", 0, 0}}}}, CatalogErrorKind::EmptyName},
      {"a repeated field", {{"AE", {{"A", 0, 0}, {"A", 1, 0}}}}, CatalogErrorKind::DuplicateField},
  };
  for (const Case& c : refused) {
    const auto failed = build_pair_catalog(outputs, types, c.datasets);
    ASSERT_FALSE(failed.has_value()) << c.what;
    EXPECT_EQ(failed.error(), PlanError(plan_error::Catalog{c.error})) << c.what;
  }
}

TEST(PairCatalog, ExposedFieldsFollowDeclarationOrder) {
  IntermediatePlan plan;
  for (const auto& [name, type] :
       {std::pair{"A", FieldTypeCode::Int}, std::pair{"B", FieldTypeCode::Unknown},
        std::pair{"C", FieldTypeCode::Date}}) {
    IntermediateDerivationEntry derivation;
    derivation.name = name;
    derivation.type = type;
    plan.derivations.push_back(derivation);
  }
  struct Case {
    std::string_view what;
    std::optional<std::vector<std::string>> columns;
    std::vector<IntermediateField> exposed;
  };
  // The column list acts as a filter over the derivations: it sets neither order nor count, and an
  // unknown name is passed over here. Nullopt and an empty list are opposites, all against
  // nothing.
  const Case cases[] = {
      {"no columns: every derivation", std::nullopt, {{"A", 1}, {"B", 5}, {"C", 3}}},
      {"listed twice, out of order, with an unknown name",
       std::vector<std::string>{"C", "NOPE", "A", "C"},
       {{"A", 1}, {"C", 3}}},
      {"an empty list exposes nothing", std::vector<std::string>{}, {}},
  };
  for (const Case& c : cases) {
    plan.columns = c.columns;
    EXPECT_EQ(exposed_pair_fields(plan), c.exposed) << c.what;
  }
  // The last row left an empty list in the plan; it is cleared so that all derivations are exposed
  // and the repeated "A" added next makes the call fail.
  plan.columns.reset();
  plan.derivations.push_back(plan.derivations[0]);
  EXPECT_FALSE(exposed_pair_fields(plan).has_value());
}

}  // namespace
}  // namespace quelt
