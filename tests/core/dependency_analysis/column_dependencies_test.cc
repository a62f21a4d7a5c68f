/*
 * Runs analyze_column_dependencies over tables of small column layouts. Each layout gives, per
 * column, the positions it reads, together with a key list, and the answer is either an evaluation
 * order with findings or an error. The first table pins order and findings for accepted layouts in
 * both modes, the second pins which error is returned for layouts that are refused. Row names are
 * streamed into the assertions, so a failure tells which layout broke.
 */
#include "core/dependency_analysis/column_dependencies.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

using Positions = std::vector<std::uint64_t>;
using Reads = std::vector<std::optional<Positions>>;
namespace f = column_dependency_finding;
namespace e = column_dependency_error;

// Turns findings into text in the order they were reported. Nothing is sorted or merged, so
// comparing the result also pins their sequence and any repeats.
std::vector<std::string> finding_texts(const ColumnDependencies& answer) {
  std::vector<std::string> texts;
  for (const ColumnDependencyFinding& finding : answer.findings) {
    texts.push_back(to_debug_string(finding));
  }
  return texts;
}

TEST(ColumnDependencies, FindingsAndOrder) {
  using Texts = std::vector<std::string>;
  struct Case {
    const char* name;
    // An absent list marks an underived column, which does not appear in the expected order. An
    // empty list is a derived column that reads nothing, and it does appear.
    Reads columns;
    Positions keys;
    ColumnDependencyMode mode;
    Positions order;
    Texts findings;
  };
  const auto analysis = ColumnDependencyMode::Analysis;
  const auto binding = ColumnDependencyMode::Binding;
  // In the row with three findings, column 0 reads the later column 2, key 0 thereby depends on
  // column 2, and key 1 has no derivation. In the last row columns 0 and 1 form the reported
  // cycle, so column 2 reading itself shows up as a forward reference instead, and the order stays
  // empty.
  const Case cases[] = {
      {"nothing", {}, {}, analysis, {}, {}},
      {"a self read is a cycle and no forward reference",
       {Positions{0}},
       {},
       analysis,
       {},
       {"Cycle { columns: [0, 0] }"}},
      {"an earlier column reading a later one",
       {Positions{1}, Positions{}},
       {},
       analysis,
       {1, 0},
       {"ForwardReference { column: 0, dependency: 1 }"}},
      {"reads of underived columns impose nothing",
       {std::nullopt, Positions{}, Positions{0}},
       {},
       analysis,
       {1, 2},
       {}},
      {"a later key column is no forward reference in the analysis",
       {Positions{1}, Positions{}},
       {1},
       analysis,
       {1, 0},
       {}},
      {"but is one in the binding when it is derived",
       {Positions{1}, Positions{}},
       {1},
       binding,
       {1, 0},
       {"ForwardReference { column: 0, dependency: 1 }"}},
      {"an underived later key is fine in the binding",
       {Positions{1}, std::nullopt},
       {1},
       binding,
       {0},
       {}},
      {"findings in their fixed order",
       {Positions{2}, std::nullopt, Positions{}},
       {0, 1},
       analysis,
       {2, 0},
       {"ForwardReference { column: 0, dependency: 2 }",
        "KeyDependency { column: 0, dependency: 2 }", "MissingKeyDerivation { column: 1 }"}},
      {"the binding makes no key findings",
       {Positions{2}, std::nullopt, Positions{}},
       {0, 1},
       binding,
       {2, 0},
       {"ForwardReference { column: 0, dependency: 2 }"}},
      {"a repeated read repeats its finding",
       {Positions{1, 1}, Positions{}},
       {},
       analysis,
       {1, 0},
       {"ForwardReference { column: 0, dependency: 1 }",
        "ForwardReference { column: 0, dependency: 1 }"}},
      {"a second cycle is no cycle finding, its self read a forward one",
       {Positions{1}, Positions{0}, Positions{2}},
       {},
       analysis,
       {},
       {"Cycle { columns: [0, 1, 0] }", "ForwardReference { column: 2, dependency: 2 }"}},
  };
  for (const Case& c : cases) {
    const auto answer = analyze_column_dependencies(c.columns, c.keys, c.mode);
    // Must be fatal, because the next lines dereference the answer.
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_EQ(answer->order, c.order) << c.name;
    EXPECT_EQ(finding_texts(*answer), c.findings) << c.name;
  }
}

TEST(ColumnDependencies, RefusalsComeInTheirOrder) {
  struct Case {
    const char* name;
    Reads columns;
    Positions keys;
    ColumnDependencyError error;
    const char* text;
  };
  // The first row is wrong twice: column 1 reads position 5 of two columns, and key 9 does not
  // exist. The graph error is expected, so reads are checked ahead of keys.
  const Case cases[] = {
      {"a read past the columns, before any key check",
       {Positions{}, Positions{5}},
       {9},
       e::Graph{InvalidDependency{1, 5}},
       "Graph(InvalidDependency { node: 1, dependency: 5 })"},
      {"a key past the columns", {Positions{}}, {1}, e::InvalidKey{1}, "InvalidKey { key: 1 }"},
      {"a key listed twice", {Positions{}, Positions{}}, {1, 0, 1}, e::DuplicateKey{1},
       "DuplicateKey { key: 1 }"},
  };
  for (const Case& c : cases) {
    const auto answer =
        analyze_column_dependencies(c.columns, c.keys, ColumnDependencyMode::Analysis);
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
    EXPECT_EQ(to_debug_string(answer.error()), c.text) << c.name;
  }
}

}  // namespace
}  // namespace quelt
