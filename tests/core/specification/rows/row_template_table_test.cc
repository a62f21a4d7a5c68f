/*
 * Builds the row template table from templates, their bindings and the bound templates, and
 * compares its entries. An entry joins the id of a template with the input number and group
 * positions of its driver. Since skipped templates have no bound counterpart, the bindings are
 * what link the two lists, and the later tests check that link.
 */
#include "core/specification/rows/row_template_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quelt::rows {
namespace {

RowTemplate row(std::string id) {
  RowTemplate made;
  made.id = std::move(id);
  return made;
}

BoundRowTemplate bound(DriverPart driver) {
  BoundRowTemplate made;
  made.driver = std::move(driver);
  return made;
}

using Positions = std::optional<std::vector<std::size_t>>;

// Group positions are kept below 8, sorted and without repeats: 9, 3, 0, 3 becomes 0, 3.
TEST(RowTemplateTable, EntriesByDriverForm) {
  struct Case {
    const char* shows;
    DriverPart driver;
    std::uint64_t number;
    Positions positions;
  };
  // No positions at all means that the driver is not grouped. A driver grouped on 8 and 12 alone
  // keeps an empty list instead, so the two cases stay distinct. For a Source the second number is
  // the one that reaches the table: {4, 0} gives 0 and {0, 1} gives 1.
  const Case cases[] = {
      {"base input without group_by", driver_part::BaseInput{}, 0, std::nullopt},
      {"base input grouped on columns 1 and 8", driver_part::GroupedBaseInput{{1, 8}}, 0,
       std::vector<std::size_t>{1}},
      {"implicit template", driver_part::Implicit{}, 0, std::nullopt},
      {"second input grouped on 9, 3, 0, 3",
       driver_part::Input{2, driver_part::GroupedBaseInput{{9, 3, 0, 3}}}, 2,
       std::vector<std::size_t>{0, 3}},
      {"named intermediate that is no input", driver_part::Source{4, 0, driver_part::BaseInput{}},
       0, std::nullopt},
      {"source standing for the first input", driver_part::Source{0, 1, driver_part::BaseInput{}},
       1, std::nullopt},
      {"grouped only past the eighth column", driver_part::GroupedBaseInput{{8, 12}}, 0,
       std::vector<std::size_t>{}},
  };
  for (const Case& c : cases) {
    const std::vector<RowTemplate> templates = {row("r")};
    const std::vector<TemplateBinding> bindings = {{true, 0}};
    const std::vector<BoundRowTemplate> bound_templates = {bound(c.driver)};
    const RowTemplateTable table = build_row_template_table(templates, bindings, bound_templates);
    ASSERT_EQ(table->size(), 1U) << c.shows;
    EXPECT_EQ((*table)[0], (RowTemplateTableEntry{"r", c.positions, c.number})) << c.shows;
  }
}

TEST(RowTemplateTable, SkippedTemplateKeepsIdsOnTheirOwnDrivers) {
  // The middle template was skipped: its id must not move onto the driver
  // of the template bound after it.
  const std::vector<RowTemplate> templates = {row("first"), row("skipped"), row("last")};
  // The flag tells whether the template was bound, and the number is its position among the bound
  // ones. "skipped" and "last" both carry 1, so the flag must be read before the number is used.
  const std::vector<TemplateBinding> bindings = {{true, 0}, {false, 1}, {true, 1}};
  const std::vector<BoundRowTemplate> bound_templates = {
      bound(driver_part::BaseInput{}),
      bound(driver_part::Input{3, driver_part::BaseInput{}}),
  };
  const RowTemplateTable table = build_row_template_table(templates, bindings, bound_templates);
  ASSERT_EQ(table->size(), 2U);
  EXPECT_EQ((*table)[0], (RowTemplateTableEntry{"first", std::nullopt, 0}));
  EXPECT_EQ((*table)[1], (RowTemplateTableEntry{"last", std::nullopt, 3}));
}

TEST(RowTemplateTable, MoreTemplatesThanBoundOnesGiveOneEntryPerBound) {
  const std::vector<RowTemplate> templates = {row("a"), row("b"), row("c")};
  // The third binding points at position 2, past the two bound templates, and must give no entry
  // instead of reading beyond the list.
  const std::vector<TemplateBinding> bindings = {{true, 0}, {true, 1}, {true, 2}};
  const std::vector<BoundRowTemplate> bound_templates = {bound(driver_part::BaseInput{}),
                                                         bound(driver_part::BaseInput{})};
  const RowTemplateTable table = build_row_template_table(templates, bindings, bound_templates);
  ASSERT_EQ(table->size(), 2U);
  EXPECT_EQ((*table)[1].id, "b");
}

}  // namespace
}  // namespace quelt::rows
