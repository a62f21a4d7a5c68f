/*
 * Pins the table of diagnostic kinds, which gives each numeric code a name, a phase, a condition
 * and, for nearly all, a rule. A few entries are compared field by field, then a pass over every
 * code gathers sets and maps whose sizes are compared with fixed totals. Further tests tie the
 * conditions to the message templates and the phases to their names. Adding, removing or
 * reclassifying a kind therefore usually means updating numbers here.
 */
#include "core/diagnostic/catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"

namespace quelt {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Dereferences the lookup without testing it, so the code must be below kDiagnosticKindCount.
DiagnosticKind kind_at(std::uint16_t code) { return *diagnostic_kind_from_code(code); }

// Accepts capital letters, a dash and a decimal number without a leading zero. "VALUE-15" passes,
// while "-3", "VALUE-", "VALUE-07" and "value-3" do not.
bool is_rule_code(std::string_view rule) {
  std::size_t dash = rule.find('-');
  // Rejecting a dash at the very end keeps the number non-empty, which the call to front() below
  // relies on.
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rule.size()) return false;
  for (char c : rule.substr(0, dash)) {
    if (c < 'A' || c > 'Z') return false;
  }
  std::string_view number = rule.substr(dash + 1);
  if (number.front() == '0') return false;
  // Starts after the first dash, so a second dash fails here as a non-digit.
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Codes 90 to 93 share one condition but have four different rules, and 93 has another phase than
// the rest. A condition alone thus determines neither the rule nor the phase.
TEST(DiagnosticCatalogue, SpotEntries) {
  struct Case {
    std::uint16_t code;
    const char* name;
    Phase phase;
    const char* condition;
    std::optional<std::string_view> rule;
  };
  const Case cases[] = {
      {0, "FunctionImplementationMissing", Phase::Validation, "function_implementation_missing",
       "FUNC-1"},
      {18, "ApplicationUnsupported", Phase::Planning, "unsupported_operation", std::nullopt},
      {19, "ApplicationRejected", Phase::Engine, "engine_rejected", std::nullopt},
      {90, "ConversionInput", Phase::Convert, "conversion_failed", "VALUE-3"},
      {91, "ConversionInteger", Phase::Convert, "conversion_failed", "VALUE-7"},
      {92, "ConversionTemporal", Phase::Convert, "conversion_failed", "VALUE-15"},
      {93, "ConversionResultType", Phase::Validation, "conversion_failed", "VALUE-24"},
      {196, "OutputPublicationFailed", Phase::Output, "publication_failed", "OUTPUT-8"},
      {206, "AggregateRowMultipleRecords", Phase::RowConstruction, "aggregate_multiple_records",
       "FORMULA-20"},
      {439, "ParquetFieldValueInvalid", Phase::Ingest, "source_field_value_invalid", "PARQUET-9"},
  };
  for (const Case& c : cases) {
    CatalogueEntry entry = describe_diagnostic_kind(kind_at(c.code));
    EXPECT_EQ(diagnostic_kind_name(kind_at(c.code)), c.name) << c.code;
    EXPECT_EQ(entry.phase, c.phase) << c.code;
    EXPECT_EQ(entry.condition, c.condition) << c.code;
    EXPECT_EQ(entry.rule, c.rule) << c.code;
  }
  // The enumerator's numeric value is the code itself, here the last one in the table.
  EXPECT_EQ(static_cast<std::uint16_t>(DiagnosticKind::ParquetFieldValueInvalid), 439);
}

// Checks both sides of the upper edge and the largest value a 16-bit code can hold.
TEST(DiagnosticCatalogue, CodesOutsideTheTableAreRefused) {
  EXPECT_TRUE(diagnostic_kind_from_code(439).has_value());
  EXPECT_FALSE(diagnostic_kind_from_code(440).has_value());
  EXPECT_FALSE(diagnostic_kind_from_code(65535).has_value());
}

// Most containers hold views instead of copies, so the catalogue's texts must outlive the local
// entry of each loop pass.
TEST(DiagnosticCatalogue, Totals) {
  std::set<std::string_view> names;
  std::set<std::string_view> conditions;
  std::set<std::string_view> rules;
  std::set<std::string> families;
  std::map<std::string_view, std::size_t> kinds_per_phase;
  std::map<std::string_view, std::set<Phase>> phases_of_condition;
  std::map<std::string_view, std::set<std::string_view>> rules_of_condition;
  std::map<std::string_view, std::set<std::string_view>> conditions_of_rule;
  std::vector<std::uint16_t> without_rule;

  // Fatal, since the totals below mean nothing for a table of another size.
  ASSERT_EQ(kDiagnosticKindCount, 440);
  for (std::uint16_t code = 0; code < kDiagnosticKindCount; ++code) {
    CatalogueEntry entry = describe_diagnostic_kind(kind_at(code));
    names.insert(diagnostic_kind_name(kind_at(code)));
    conditions.insert(entry.condition);
    ++kinds_per_phase[phase_name(entry.phase)];
    phases_of_condition[entry.condition].insert(entry.phase);
    // Kinds without a rule leave the pass here, after their name, condition and phase have been
    // counted. They are therefore part of those totals but not of the rule totals.
    if (!entry.rule) {
      without_rule.push_back(code);
      continue;
    }
    EXPECT_TRUE(is_rule_code(*entry.rule)) << *entry.rule;
    rules.insert(*entry.rule);
    // The family is the text before the dash, so "VALUE-15" counts under "VALUE".
    families.insert(std::string(entry.rule->substr(0, entry.rule->find('-'))));
    rules_of_condition[entry.condition].insert(*entry.rule);
    conditions_of_rule[*entry.rule].insert(entry.condition);
  }

  // As many distinct names as codes means no two kinds share a name.
  EXPECT_EQ(names.size(), 440u);
  EXPECT_EQ(conditions.size(), 220u);
  // Codes are visited in ascending order, so the list can be compared by position.
  EXPECT_THAT(without_rule, ElementsAre(18, 19));
  EXPECT_EQ(rules.size(), 234u);
  // A std::set iterates in sorted order, so the expected families must be listed alphabetically.
  EXPECT_THAT(families,
              ElementsAre("CHECK", "COLUMN", "CSV", "CT", "DEFINE", "DSJSON", "EXPR", "FILE",
                          "FORMULA", "FUNC", "INPUT", "JSON", "LAYER", "LOOKUP", "NAME", "ODM",
                          "OUTPUT", "PARQUET", "PROJECT", "ROW", "SAS", "SCHEMA", "SPEC", "SUB",
                          "TEXT", "TIME", "VALUE", "WINDOW", "XPT"));
  // The counts add up to 440, so a kind moved to another phase changes two of them.
  EXPECT_EQ(kinds_per_phase, (std::map<std::string_view, std::size_t>{
                                 {"validation", 340},
                                 {"ingest", 36},
                                 {"verification", 16},
                                 {"derivation", 13},
                                 {"output", 13},
                                 {"impute", 7},
                                 {"convert", 6},
                                 {"mapping", 3},
                                 {"join", 2},
                                 {"row_construction", 2},
                                 {"planning", 1},
                                 {"engine", 1},
                             }));

  // A condition may occur in one phase or two. "conversion_failed", for example, is used in both
  // the convert and the validation phase.
  std::size_t two_phase_conditions = 0;
  for (const auto& [condition, phases] : phases_of_condition) {
    EXPECT_LE(phases.size(), 2u) << condition;
    if (phases.size() == 2) ++two_phase_conditions;
  }
  EXPECT_EQ(two_phase_conditions, 10u);
  // Indexing the map with a condition that does not exist would insert an empty set, so a renamed
  // condition fails here with size 0.
  EXPECT_EQ(rules_of_condition["value_not_permitted"].size(), 20u);
  EXPECT_THAT(conditions_of_rule["TIME-10"],
              UnorderedElementsAre("month_out_of_range", "value_not_permitted",
                                   "invalid_calendar_date", "missing_required_field"));
}

// Compares two sets built independently, one from the kinds and one from the templates. Equality
// rules out a condition without a template as well as a template that no kind uses.
TEST(DiagnosticCatalogue, EveryConditionHasExactlyOneTemplate) {
  std::set<std::string_view> conditions;
  for (std::uint16_t code = 0; code < kDiagnosticKindCount; ++code) {
    conditions.insert(describe_diagnostic_kind(kind_at(code)).condition);
  }
  ASSERT_EQ(message_template_count(), 220u);
  std::set<std::string_view> templated;
  for (std::size_t index = 0; index < message_template_count(); ++index) {
    std::string_view condition = message_template_condition(index);
    // Strictly ascending bytes: sorted, and no condition twice.
    if (index > 0) {
      EXPECT_LT(message_template_condition(index - 1), condition);
    }
    templated.insert(condition);
    // Reading by index and looking up by condition are separate ways in, so each listed condition
    // must also be found by name.
    EXPECT_TRUE(lookup_message_template(condition).has_value()) << condition;
  }
  EXPECT_EQ(templated, conditions);
}

TEST(DiagnosticCatalogue, PhaseNamesFollowTheirCodes) {
  // Indexed by phase code, so the names must stand in the order of the Phase values, with one for
  // each phase.
  const char* names[] = {"validation", "planning",     "ingest", "row_construction",
                         "join",       "mapping",      "impute", "derivation",
                         "convert",    "verification", "output", "engine"};
  for (std::uint8_t code = 0; code < kPhaseCount; ++code) {
    EXPECT_EQ(phase_name(static_cast<Phase>(code)), names[code]);
    EXPECT_EQ(parse_phase(names[code]), static_cast<Phase>(code));
  }
  // Parsing is case-sensitive, and an empty name is no phase.
  EXPECT_EQ(parse_phase("Validation"), std::nullopt);
  EXPECT_EQ(parse_phase(""), std::nullopt);
}

}  // namespace
}  // namespace quelt
