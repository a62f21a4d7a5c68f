/*
 * Checks how names in expressions get their static types, from the type enums up to whole scopes.
 * The first tests pin the codes, names and kind sets that the lookups deal in, and hold typing's
 * comparison rule against the one applied to real cells. The scope tests then build a scope by
 * hand, look names up in it and compare with a table of expected types, where an empty optional
 * means that no type is known. The binding scope is used twice, first with declared types and then
 * with a column-type table set on it, so those two passes must stay in that order.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/expression/typing_scope.h"
#include "core/expression/relation_scope.h"
#include "core/expression/value_type.h"
#include "core/value/owned_cell.h"
#include "core/value/scalar_order.h"
#include "core/value/value_kinds.h"

namespace quelt {
namespace {

TEST(ValueTypes, CodesNamesAndColumnTypes) {
  // Listed in code order, so the joined names below pin the word for each type. DateTime, the
  // last, has code 5, and an absent type takes 6, one past it.
  const ValueType all[] = {ValueType::Str,  ValueType::Int,  ValueType::Float,
                           ValueType::Bool, ValueType::Date, ValueType::DateTime};
  std::string names;
  for (const ValueType type : all) names += std::string(value_type_name(type)) + " ";
  EXPECT_EQ(names, "str int float bool date datetime ");
  EXPECT_EQ(value_type_code(std::nullopt), 6);
  EXPECT_EQ(value_type_code(ValueType::DateTime), 5);
  // Column types map by name, across the missing bool.
  EXPECT_EQ(value_type_of(ColumnType::Date), ValueType::Date);
  EXPECT_EQ(value_type_of(ColumnType::DateTime), ValueType::DateTime);
  EXPECT_EQ(value_type_of(std::optional<ColumnType>()), std::nullopt);
  // Kinds follow the bit order, not the code order.
  EXPECT_EQ(value_kinds_of(std::optional(ValueType::Bool)).bits(), ValueKinds::kBool);
  EXPECT_EQ(value_kinds_of(std::optional(ValueType::Date)).bits(), ValueKinds::kDate);
  // An absent type admits every kind, so an operand of unknown type cannot be narrowed to one that
  // conflicts.
  EXPECT_EQ(value_kinds_of(std::optional<ValueType>()), ValueKinds::all());
}

// Typing's rule of which kinds compare is the one evaluation applies to
// values: every pair of kinds is checked against a value of each.
TEST(ValueTypes, KindOrderAgreesWithTheOrderOfValues) {
  const OwnedCell samples[] = {std::string("a"),       std::int64_t{1}, 1.5, true,
                               CalendarDate{2020, 1, 1}, DateTime{}};
  for (const OwnedCell& left : samples) {
    // The inner loop runs over all samples again, so each pair is tried in both orders and each
    // kind also meets itself.
    for (const OwnedCell& right : samples) {
      const bool ordered = compare_owned_cells(left, right).has_value();
      EXPECT_EQ(value_kinds_have_order(value_kind_of(left), value_kind_of(right)), ordered)
          << value_kind_word(value_kind_of(left)) << " with "
          << value_kind_word(value_kind_of(right));
    }
  }
}

TypingScope binding_scope() {
  TypingScope scope;
  // Each entry pairs a name with its column position and declared type. The positions matter only
  // once column_types is set, when they index that table.
  scope.bare_names = {{"AGE", {0, ColumnType::Int}}, {"AG", {1, ColumnType::Str}}};
  QualifiedColumns dm;
  dm.columns = {{"AGE", {2, ColumnType::Float}}, {"B.C", {3, ColumnType::Date}}};
  QualifiedColumns ae;
  ae.source_link = 7;
  ae.columns = {{"TERM", {9, ColumnType::Str}}};
  scope.qualified_names = {{"DM", dm}, {"AE", ae}};
  FallbackSource lb;
  lb.columns = {{"VAL", ColumnType::Float}, {"X.Y", ColumnType::DateTime}};
  // DM is both a qualifier and a fallback source, which lets DM.VAL miss among the qualified
  // columns and still be found as Float.
  scope.fallback_sources = {{"LB", lb}, {"DM", lb}};
  return scope;
}

TEST(TypeLookups, IdentifierTypeInABindingScope) {
  TypingScope scope = binding_scope();
  struct Case {
    const char* name;
    std::optional<ColumnType> expected;
  };
  const Case declared[] = {
      {"AGE", ColumnType::Int},
      {"AG", ColumnType::Str},
      {"AGEX", std::nullopt},
      {"DM.AGE", ColumnType::Float},
      {"DM.B.C", ColumnType::Date},  // split once, at the first dot
      {"DM.B", std::nullopt},
      {"AE.TERM", ColumnType::Str},
      {"LB.VAL", ColumnType::Float},      // through the fallback sources
      {"LB.X.Y", ColumnType::DateTime},
      {"DM.VAL", ColumnType::Float},  // a qualifier miss falls back too
      {"ZZ.VAL", std::nullopt},
      {"VAL", std::nullopt},
  };
  for (const Case& c : declared) EXPECT_EQ(lookup_identifier_type(scope, c.name), c.expected) << c.name;

  // A column-type table overrides the declared types, except through a
  // qualifier with a source link; a position past it is unknown.
  scope.column_types =
      std::vector<std::optional<ColumnType>>{ColumnType::Str, std::nullopt, ColumnType::Int};
  // Position 0 turns AGE from Int into Str. Position 1 holds no type, and that hides AG's declared
  // Str instead of falling back to it. DM.B.C sits at position 3 of a three-entry table, so it is
  // unknown, while AE.TERM at 9 keeps its declared type through the source link.
  const Case typed[] = {
      {"AGE", ColumnType::Str},
      {"AG", std::nullopt},
      {"DM.AGE", ColumnType::Int},
      {"DM.B.C", std::nullopt},
      {"AE.TERM", ColumnType::Str},
  };
  for (const Case& c : typed) EXPECT_EQ(lookup_identifier_type(scope, c.name), c.expected) << c.name;

  const std::optional<DottedNameHit> hit = lookup_dotted_name(scope, "AE.TERM");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->column.position, 9u);
  EXPECT_TRUE(hit->source_link);
}

TEST(TypeLookups, RelationScopeNumbersOtherSourcesWithoutTheCurrentOne) {
  RelationScope scope;
  scope.current_source = 1;
  scope.sources = {{ColumnType::Str}, {ColumnType::Int}, {ColumnType::Date, ColumnType::Float}};
  // Each relation holds a flag, a source number and a column. Source 3 does not exist, column 5 is
  // past the end of its source, and the entry whose flag is false gives no type even though its
  // numbers are in range.
  scope.relations = {{true, 1, 0}, {true, 2, 0}, {true, 0, 0}, {true, 3, 0},
                     {true, 2, 5}, {false, 0, 0}};
  scope.driving_column_type = [](std::uint64_t position) -> std::optional<ColumnType> {
    if (position == 0) return ColumnType::DateTime;
    return std::nullopt;
  };
  // S1 is listed twice and the first entry must win: the expected type is Str, not the DateTime of
  // the driving column. NOREL points past the end of the relations.
  scope.names = {{"S1", relation_name::RelatedColumn{0}}, {"S2", relation_name::RelatedColumn{1}},
                 {"S0", relation_name::RelatedColumn{2}}, {"PAST", relation_name::RelatedColumn{3}},
                 {"COL", relation_name::RelatedColumn{4}}, {"NOSRC", relation_name::RelatedColumn{5}},
                 {"NOREL", relation_name::RelatedColumn{9}}, {"DRV", relation_name::DrivingColumn{0}},
                 {"DRV1", relation_name::DrivingColumn{1}}, {"OTHER", relation_name::Other{}},
                 {"S1", relation_name::DrivingColumn{0}}};
  struct Case {
    const char* name;
    std::optional<ValueType> expected;
  };
  const Case cases[] = {
      {"S1", ValueType::Str},    // source number 1 reads source 0
      {"S2", ValueType::Date},   // source number 2 reads source 2
      {"S0", ValueType::Int},    // source number 0 reads the current source
      {"PAST", std::nullopt},    {"COL", std::nullopt},   {"NOSRC", std::nullopt},
      {"NOREL", std::nullopt},   {"DRV", ValueType::DateTime},
      {"DRV1", std::nullopt},    {"OTHER", std::nullopt}, {"S", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup_relation_type(scope, c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace quelt
