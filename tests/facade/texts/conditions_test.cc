/*
 * Checks the registry of condition names against the core catalogue, and the table of conditions
 * published from it. The registry tests cover agreement with the core, lookup by name and the sort
 * key of rule codes. The table tests build a PublicTable from the catalogue rows, export it as an
 * Arrow stream and read it back column by column, so that they see what a consumer outside the
 * engine sees. Registered and retired names share that table and are told apart by their empty
 * lists and null cells.
 */
#include "facade/texts/conditions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapters/arrow_bridge/arrow_bridge.h"
#include "adapters/public_table/public_table.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"
#include "support/arrow_consumer.h"

namespace quelt {
namespace {

// The registry is data written beside the core catalogue: every name the
// core reports is registered, and each phase list is the set of stages of
// the kinds naming the condition, with function_call_failed's extra phase.
TEST(ConditionRegistry, AgreesWithTheCoreCatalogue) {
  std::map<std::string, std::set<std::string>> stages;
  // The kinds are walked by number, which needs them to run from 0 without gaps. Several kinds may
  // name one condition, and the set gathers their phases.
  for (std::uint16_t code = 0; code < kDiagnosticKindCount; ++code) {
    const CatalogueEntry entry = describe_diagnostic_kind(static_cast<DiagnosticKind>(code));
    stages[std::string(entry.condition)].insert(std::string(phase_name(entry.phase)));
  }
  stages["function_call_failed"].insert("validation");

  std::map<std::string, std::set<std::string>> registered;
  std::optional<std::string_view> previous;
  for (const ConditionRegistryEntry& entry : condition_registry()) {
    if (previous) {
      // Strictly less means both sorted and free of duplicates; a name listed twice would fail
      // here.
      EXPECT_LT(*previous, entry.condition);
    }
    previous = entry.condition;
    // The order is tested on the list itself, because the set built from it below would hide a
    // wrong one.
    EXPECT_TRUE(std::is_sorted(entry.phases.begin(), entry.phases.end())) << entry.condition;
    EXPECT_TRUE(lookup_message_template(entry.condition).has_value()) << entry.condition;
    registered[std::string(entry.condition)] =
        std::set<std::string>(entry.phases.begin(), entry.phases.end());
  }
  EXPECT_EQ(condition_registry().size(), 220u);
  // Equality works both ways: a core condition missing from the registry fails, and so does a
  // registered one that no kind names.
  EXPECT_EQ(registered, stages);
  for (const std::string_view retired : retired_conditions()) {
    EXPECT_FALSE(registered.contains(std::string(retired))) << retired;
  }
}

TEST(ConditionRegistry, FindsRegisteredAndRetiredNamesOnly) {
  struct Case {
    std::string_view name;
    bool found;
  };
  // An earlier name is not a retired one. schema_version_mismatch survives only as the name that
  // unsupported_language_version was renamed from, so it is not found. The shortened "zero_offse"
  // shows that a prefix is no match.
  const Case cases[] = {
      {"window_order_by_forbidden", true},  // retired
      {"window_order_by_required", true},
      {"aggregate_identifier_not_grouped", true},
      {"zero_offset", true},
      {"schema_version_mismatch", false},  // only an earlier name
      {"zero_offse", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> found = find_registered_condition(c.name);
    EXPECT_EQ(found.has_value(), c.found) << c.name;
    if (found) {
      EXPECT_EQ(*found, c.name);
    }
  }
  // The answer is the catalogue's own text, which outlives the argument.
  const std::string name = "zero_offset";
  // The pointers are compared, not the texts: the result has to refer to the registry's
  // characters, since a view into the caller's string would dangle once that string is gone.
  EXPECT_NE(find_registered_condition(name)->data(), name.data());
}

TEST(ConditionRegistry, RuleCodesSortByFamilyThenNumber) {
  struct Case {
    std::string_view rule;
    std::string_view family;
    std::uint32_t number;
  };
  // The code is split at its first hyphen and the rest is read as an unsigned 32-bit number, with
  // one leading plus allowed. Anything else gives 0: trailing letters in "X-1a", a second sign in
  // "X--1", or 4294967296, one past the largest value. In "A-B-3" the rest is "B-3", so the family
  // is A and the number 0.
  const Case cases[] = {
      {"VALUE-15", "VALUE", 15},       {"VALUE-03", "VALUE", 3},
      {"SCHEMA", "SCHEMA", 0},         {"X-+5", "X", 5},
      {"X-+", "X", 0},                 {"X-", "X", 0},
      {"X--1", "X", 0},                {"X-1a", "X", 0},
      {"X-4294967295", "X", 4294967295u}, {"X-4294967296", "X", 0},
      {"A-B-3", "A", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rule_code_sort_key(c.rule), std::make_pair(c.family, c.number)) << c.rule;
  }
}

// Each cell is optional, to tell null from empty text. The lists have an optional of their own,
// since a null list and a list without elements are different things in Arrow.
struct CatalogueColumns {
  testing::Texts condition, severity, message, renamed_from, retired_in;
  std::vector<std::optional<testing::Texts>> phases, rules;
};

// The table as an Arrow consumer reads it from the exported stream.
CatalogueColumns read_catalogue(const PublicTable& table) {
  ArrowArrayStream stream{};
  export_public_table_stream(table, &stream);
  ArrowSchema schema{};
  EXPECT_EQ(stream.get_schema(&stream, &schema), 0);
  // In Arrow's format strings "+l" is a list, "u" is UTF-8 text and "+s" is the struct that wraps
  // the columns.
  const auto text_list = [](const char* name) {
    return testing::field(name, "+l", {testing::field("item", "u")});
  };
  const testing::SchemaNode expected{"+s",
                                     "",
                                     0,
                                     false,
                                     {testing::field("condition", "u"),
                                      testing::field("severity", "u"), text_list("phases"),
                                      text_list("rules"), testing::field("message", "u"),
                                      testing::field("renamed_from", "u"),
                                      testing::field("retired_in", "u")}};
  EXPECT_EQ(testing::read_schema(schema), expected);
  // The consumer owns what the stream hands out, so the schema, each batch and finally the stream
  // are released here, each through its own callback.
  schema.release(&schema);

  CatalogueColumns columns;
  // The rows may arrive in more than one batch, so the columns are extended and not assigned.
  const auto append = [](auto& to, auto from) { to.insert(to.end(), from.begin(), from.end()); };
  while (true) {
    ArrowArray batch{};
    EXPECT_EQ(stream.get_next(&stream, &batch), 0);
    // The end of an Arrow stream is a successful call that gives an array whose release callback
    // is null. Such an array has no children to read and must not be released.
    if (batch.release == nullptr) break;
    EXPECT_EQ(batch.n_children, 7);
    append(columns.condition, testing::read_texts(*batch.children[0]));
    append(columns.severity, testing::read_texts(*batch.children[1]));
    append(columns.phases, testing::read_text_lists(*batch.children[2]));
    append(columns.rules, testing::read_text_lists(*batch.children[3]));
    append(columns.message, testing::read_texts(*batch.children[4]));
    append(columns.renamed_from, testing::read_texts(*batch.children[5]));
    append(columns.retired_in, testing::read_texts(*batch.children[6]));
    batch.release(&batch);
  }
  stream.release(&stream);
  return columns;
}

TEST(ConditionCatalogue, TableOfRegisteredAndRetiredConditions) {
  const PublicTable table = condition_catalogue_table(condition_catalogue_rows());
  // 227 rows are the 220 registered conditions and 7 retired ones.
  EXPECT_EQ(table.rows(), 227u);
  const CatalogueColumns columns = read_catalogue(table);
  ASSERT_EQ(columns.condition.size(), 227u);
  EXPECT_EQ(columns.condition.front(), "aggregate_identifier_not_grouped");
  EXPECT_EQ(columns.condition.back(), "zero_offset");
  EXPECT_TRUE(std::is_sorted(columns.condition.begin(), columns.condition.end()));
  // In a sorted column equal names would be neighbours, so finding no equal pair proves each name
  // unique. The row_of map below relies on that.
  EXPECT_EQ(std::adjacent_find(columns.condition.begin(), columns.condition.end()),
            columns.condition.end());

  // The range takes its two ends from separate calls, so retired_conditions() must refer to the
  // same storage each time.
  const std::set<std::string> retired(retired_conditions().begin(), retired_conditions().end());
  std::map<std::string, std::size_t> row_of;
  for (std::size_t row = 0; row < columns.condition.size(); ++row) {
    const std::string& name = *columns.condition[row];
    row_of[name] = row;
    EXPECT_EQ(columns.severity[row], "error");
    // The two list cells are dereferenced below, so a null one has to stop the test. Retired rows
    // pass as well, because their lists are empty and not null.
    ASSERT_TRUE(columns.phases[row].has_value());
    ASSERT_TRUE(columns.rules[row].has_value());
    const testing::Texts& rules = *columns.rules[row];
    EXPECT_EQ(std::set<std::optional<std::string>>(rules.begin(), rules.end()).size(),
              rules.size())
        << name << ": a shared rule code is listed once";
    // A retired row keeps only its name, severity and the version it was retired in. A registered
    // row is the reverse: it has phases and a message, and retired_in is null.
    if (retired.contains(name)) {
      EXPECT_TRUE(columns.phases[row]->empty()) << name;
      EXPECT_TRUE(rules.empty()) << name;
      EXPECT_EQ(columns.message[row], std::nullopt) << name;
      EXPECT_EQ(columns.renamed_from[row], std::nullopt) << name;
      EXPECT_EQ(columns.retired_in[row], "0.6.0") << name;
    } else {
      EXPECT_FALSE(columns.phases[row]->empty()) << name;
      EXPECT_EQ(columns.message[row], lookup_message_template(name)) << name;
      EXPECT_EQ(columns.retired_in[row], std::nullopt) << name;
    }
  }
  // A retired name takes its alphabetical place.
  EXPECT_EQ(row_of.at("bare_derivation_scalar"), row_of.at("assert_failed") + 1);

  // Both helpers look rows up by name, so a condition added to the catalogue does not disturb
  // them. An unknown name makes at() throw.
  const auto rules_of = [&](const char* name) { return *columns.rules[row_of.at(name)]; };
  const auto phases_of = [&](const char* name) { return *columns.phases[row_of.at(name)]; };
  // Families are in alphabetical order and numbers in numeric order within them. Sorted as text,
  // VALUE-15 would come before VALUE-3.
  EXPECT_EQ(rules_of("conversion_failed"),
            (testing::Texts{"TIME-14", "TIME-21", "VALUE-3", "VALUE-7", "VALUE-15", "VALUE-24"}));
  // A registered condition may have no rule codes at all, so an empty rules list does not mark a
  // name as retired.
  EXPECT_EQ(rules_of("unsupported_operation"), testing::Texts{});
  EXPECT_EQ(rules_of("engine_rejected"), testing::Texts{});
  EXPECT_EQ(phases_of("unsupported_operation"), testing::Texts{"planning"});
  EXPECT_EQ(phases_of("engine_rejected"), testing::Texts{"engine"});
  EXPECT_EQ(phases_of("function_call_failed"), (testing::Texts{"derivation", "validation"}));
  EXPECT_EQ(columns.renamed_from[row_of.at("unsupported_language_version")],
            "schema_version_mismatch");
  EXPECT_EQ(std::count_if(columns.renamed_from.begin(), columns.renamed_from.end(),
                          [](const auto& text) { return text.has_value(); }),
            4);
  // The template goes out unrendered, placeholders and all.
  EXPECT_NE(columns.message[row_of.at("engine_rejected")]->find("{step}"), std::string::npos);
}

TEST(ConditionCatalogue, EmptyRowsStillGiveTheSevenColumns) {
  // With no rows there is nothing to infer columns from, so the names and their order have to come
  // from the table's own definition.
  const PublicTable table = condition_catalogue_table({});
  EXPECT_EQ(table.rows(), 0u);
  EXPECT_EQ(table.names(), (std::vector<std::string>{"condition", "severity", "phases", "rules",
                                                     "message", "renamed_from", "retired_in"}));
}

}  // namespace
}  // namespace quelt
