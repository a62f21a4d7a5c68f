/*
 * Tests the catalog of output and dataset field names: index_key_names builds it or refuses with
 * one error kind, and lookup_dotted_name then resolves names in it. The first test fixes which
 * refusal wins when the input has several faults. The second fixes how dots are read.
 */
#include "core/specification/name_catalog.h"

#include <gtest/gtest.h>

#include <vector>

namespace quelt {
namespace {

TEST(NameCatalog, RefusalsComeInTheirOrder) {
  struct Case {
    std::string_view what;
    std::vector<CatalogName> outputs;
    std::vector<CatalogDataset> datasets;
    std::optional<CatalogErrorKind> error;
  };
  // The order is empty name, repeated output, repeated field, repeated dataset. The last row
  // succeeds because an output and a dataset may share a name.
  const Case cases[] = {
      {"an empty name beats a repeated output",
       {{"a", 0}, {"a", 0}},
       {{"d", {{"", 0}}}},
       CatalogErrorKind::EmptyName},
      {"repeated outputs",
       {{"a", 0}, {"a", 1}},
       {{"d", {{"x", 0}, {"x", 0}}}},
       CatalogErrorKind::DuplicateOutput},
      {"a repeated field before a repeated dataset",
       {},
       {{"d", {{"x", 0}}}, {"d", {{"y", 0}, {"y", 1}}}},
       CatalogErrorKind::DuplicateField},
      {"repeated datasets",
       {},
       {{"d", {{"x", 0}}}, {"d", {{"y", 0}}}},
       CatalogErrorKind::DuplicateDataset},
      {"an output and a dataset of one name", {{"d", 0}}, {{"d", {{"x", 0}}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto catalog = index_key_names(c.outputs, c.datasets);
    EXPECT_EQ(catalog.has_value(), !c.error) << c.what;
    // error() may be read only when there is no value, so an unexpected success stops at the check
    // above.
    if (c.error && !catalog) {
      EXPECT_EQ(catalog.error(), *c.error) << c.what;
    }
  }
}

TEST(NameCatalog, DottedNamesSplitAtTheFirstDotOnly) {
  const std::vector<CatalogName> outputs = {{"a.b", 1}, {"B", 0}, {"ab", 2}};
  const std::vector<CatalogDataset> datasets = {{"d", {{"x.y", 3}, {"y", 4}}}, {"d.x", {{"y", 0}}}};
  const auto catalog = index_key_names(outputs, datasets);
  ASSERT_TRUE(catalog.has_value());
  // This could mean field "x.y" of "d" or field "y" of "d.x". Both sit at position 0, so the type
  // tells them apart: Date comes from code 3 on "x.y".
  const auto hit = lookup_dotted_name(*catalog, "d.x.y");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->column.position, 0u);
  EXPECT_EQ(hit->column.type, ColumnType::Date);
  // The output "a.b" is indexed, as the order below shows, but the lookup reads it as field "b" of
  // a dataset "a", which does not exist.
  EXPECT_FALSE(lookup_dotted_name(*catalog, "a.b").has_value());
  EXPECT_FALSE(lookup_dotted_name(*catalog, ".x").has_value());
  EXPECT_FALSE(lookup_dotted_name(*catalog, "b").has_value());
  EXPECT_EQ(lookup_dotted_name(*catalog, "ab")->column.position, 2u);
  std::vector<std::string> order;
  // Iteration is in byte order, not insertion order: uppercase first, and '.' before 'b'.
  for (const auto& [name, column] : catalog->bare_names) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a.b", "ab"}));
}

}  // namespace
}  // namespace quelt
