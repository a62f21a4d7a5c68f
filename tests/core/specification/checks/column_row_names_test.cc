/*
 * Runs the checks on column names, keys, drivers and row templates over small YAML specifications
 * and compares the complete list of findings. shape_findings does the whole trip: it decodes the
 * text, runs check_column_and_row_names, collects the result as diagnostics and describes each as
 * a line with kind, paths and context. Because whole lists are compared, the order of the findings
 * is as much under test as their content.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/specification/checks/column_row_names.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"
#include "support/document_reading.h"
#include "support/front_end_report.h"

namespace quelt {
namespace {

std::vector<std::string> shape_findings(const std::string& body) {
  // The two header lines are put in front here, so a case body starts at domain and must keep its
  // own YAML indentation and line ends.
  const Specification specification =
      testing::decode_specification_text("quelt: \"1.0\"\ntype: spec\n" + body);
  return testing::describe_diagnostics(
      collect_preflight_diagnostics(check_column_and_row_names(specification)));
}

struct ShapeCase {
  const char* shows;
  const char* body;
  std::vector<std::string> expected;
};

// Moving one step of the check before another breaks these cases even if it finds the same
// problems. For the keys [K, K], the first K is only undeclared, while the second gives the
// duplicate finding and then the undeclared one. A missing derivation comes before empty keys, and
// a domain collision before the key findings.
TEST(ColumnAndRowNames, FindingsInStepOrder) {
  // In the coverage case row a derives Y and N, and row b derives A and N. Y is no column, A is
  // missing from row a alone, and the aggregate default of N clashes with both rows. In the
  // grouping case the driver LB is unknown, yet its group names are still judged: DM.USUBJID has
  // another qualifier and LB.A.B has one dot too many. The second r1 names no dataset while two
  // inputs exist, so its driver is reported as null. Groups [X.A, X.A] and [] break the same rule.
  const std::vector<ShapeCase> cases = {
      {"a clean specification without rows",
       "domain: DM\nkeys: [A]\ninput: {X: {path: x.csv}}\ncolumns:\n"
       "  - {name: A, derivation: X.A}\n",
       {}},
      {"repeated column names, each later one once",
       "domain: DM\nkeys: [A]\ninput: {X: {path: x.csv}}\ncolumns:\n"
       "  - {name: A, derivation: X.A}\n  - {name: B, derivation: X.B}\n"
       "  - {name: A, derivation: X.A}\n  - {name: A, derivation: X.A}\n",
       {R"(PreflightDuplicateColumn at columns[2].name {"identifier":"A"})",
        R"(PreflightDuplicateColumn at columns[3].name {"identifier":"A"})"}},
      {"no derivation without rows; keys empty",
       "domain: DM\nkeys: []\ninput: {X: {path: x.csv}}\ncolumns:\n  - {name: A}\n",
       {R"(PreflightMissingDerivation at columns.A.derivation {"column":"A"})",
        R"(PreflightEmptyKeys at keys {"actual":"empty list","expected":"at least one key column"})"}},
      {"a repeated undeclared key gives both findings in key order; domain collides",
       "domain: X\nkeys: [K, K]\ninput: {X: {path: x.csv}}\ncolumns:\n"
       "  - {name: A, derivation: X.A}\n",
       {R"(PreflightDomainInputCollision at input.X domain {"identifier":"X"})",
        R"(PreflightUndeclaredKey at keys[0] {"column":"K"})",
        R"(PreflightDuplicateKey at keys[1] {"identifier":"K"})",
        R"(PreflightUndeclaredKey at keys[1] {"column":"K"})"}},
      {"two inputs without rows or base stop at the driver",
       "domain: DM\nkeys: [A]\ninput: {X: {path: x.csv}, Y: {path: y.csv}}\nfilter: \"A == 1\"\n"
       "columns:\n  - {name: A, derivation: X.A}\n",
       {R"(PreflightDriverUnavailable at base {"dataset":null,"row":null})"}},
      {"a base that names no input",
       "domain: DM\nkeys: [A]\ninput: {X: {path: x.csv}, Y: {path: y.csv}}\nbase: XX\n"
       "columns:\n  - {name: A, derivation: X.A}\n",
       {R"(PreflightDriverUnavailable at base {"dataset":"XX","row":null})"}},
      {"coverage by rows: undeclared row column, missing row derivation, aggregate default",
       "domain: DM\nkeys: [A]\ninput: {X: {path: x.csv}}\ncolumns:\n"
       "  - {name: A}\n"
       "  - name: N\n    derivation: {aggregate: 'SUM(X.V)'}\n"
       "rows:\n  - id: a\n    derivations: {Y: \"1\", N: \"1\"}\n"
       "  - id: b\n    derivations: {A: \"1\", N: \"2\"}\n",
       {R"(PreflightUndeclaredRowColumn at rows.a.derivations.Y {"column":"Y"})",
        R"(PreflightMissingRowDerivation at columns.A.derivation {"column":"A","rows":["a"]})",
        R"(PreflightDuplicateRowDefault at columns.N.derivation {"column":"N","identifier":"N","not_row_local":"aggregate","rows":["a","b"]})"}},
      // Row templates are addressed by their id, so a repeated id names the
      // same path twice.
      {"root filter with rows, repeated row id, drivers and grouping",
       "domain: DM\nkeys: [A]\ninput: {X: {path: x.csv}, Y: {path: y.csv}}\n"
       "filter: \"A == 1\"\ncolumns:\n  - {name: A, derivation: X.A}\n"
       "rows:\n  - id: r1\n    dataset: LB\n    group_by: [LB.USUBJID, DM.USUBJID, LB.A.B]\n"
       "  - id: r1\n    group_by: [X.A, X.A]\n"
       "  - id: r3\n    dataset: X\n    group_by: []\n",
       {R"(PreflightConflictingRowConstruction at filter rows {"rows":["r1","r1","r3"]})",
        R"(PreflightRowDriverUnavailable at rows.r1.dataset {"dataset":"LB","row":"r1"})",
        R"(PreflightGroupReference at rows.r1.group_by {"dataset":"LB","identifier":"DM.USUBJID","row":"r1"})",
        R"(PreflightGroupReference at rows.r1.group_by {"dataset":"LB","identifier":"LB.A.B","row":"r1"})",
        R"(PreflightDuplicateRow at rows.r1.id rows.r1.id {"identifier":"r1"})",
        R"(PreflightRowDriverUnavailable at rows.r1.dataset {"dataset":null,"row":"r1"})",
        R"(PreflightInvalidGroup at rows.r1.group_by {"expected":"at least one driver variable, each once","group_by":["X.A","X.A"],"row":"r1"})",
        R"(PreflightInvalidGroup at rows.r3.group_by {"expected":"at least one driver variable, each once","group_by":[],"row":"r3"})"}},
      {"an intermediate drives a row; the only input drives one without dataset",
       "domain: DM\nkeys: [A]\ninput: {X: {path: x.csv}}\n"
       "intermediates:\n  - {id: L, dataset: X, key: [A]}\n"
       "columns:\n  - {name: A, derivation: X.A}\n"
       "rows:\n  - {id: a, dataset: L, group_by: [L.A]}\n  - {id: b, group_by: [X.A]}\n",
       {}},
  };
  for (const ShapeCase& c : cases) {
    // An empty expected list means that the specification must pass without a finding.
    EXPECT_EQ(shape_findings(c.body), c.expected) << c.shows;
  }
}

}  // namespace
}  // namespace quelt
