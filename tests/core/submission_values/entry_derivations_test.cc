#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/submission_values/entry_derivations.h"
#include "support/front_end_report.h"

namespace quelt {
namespace {

// P is the text literal A in template R1, computed in R2 and the null
// literal in R3; X has its own derivation in R1 only.
const char kTemplateSpecification[] =
    "quelt: \"1.0\"\ntype: spec\ndomain: DM\ninput:\n  DM: {path: dm.csv}\nbase: DM\n"
    "rows:\n"
    "  - {id: R1, derivations: {P: \"'A'\", X: \"'one'\"}}\n"
    "  - {id: R2, derivations: {P: DM.P}}\n"
    "  - {id: R3, derivations: {P: \"null\"}}\n"
    "columns:\n  - {name: P}\n  - {name: X, derivation: DM.X}\n";

TEST(EntryDerivations, TemplatesTheWhereClauseMaySelect) {
  const Specification specification = testing::decode_specification_text(
      std::string(kTemplateSpecification) +
      "  - name: Y\n    submission:\n      value_level:\n"
      "        - {id: EA, where: {P: [A]}}\n"
      "        - {id: ENE, where: {P: {comparator: NE, values: [A]}}}\n"
      "        - {id: EQ, where: {Q: [A]}}\n"
      "        - {id: EALL, where: {}}\n");
  const std::vector<ValueLevelEntry>& entries = specification.columns[2].submission->value_level;
  using S = TemplateSelection;
  const std::vector<std::vector<S>> expected = {
      {S::Certainly, S::Possibly, S::Never},   // P = A
      {S::Never, S::Possibly, S::Certainly},   // P NE A: the null literal differs
      {S::Possibly, S::Possibly, S::Possibly}, // an undeclared where column
      {S::Certainly, S::Certainly, S::Certainly},
  };
  for (std::size_t entry = 0; entry < entries.size(); ++entry) {
    SCOPED_TRACE(entries[entry].id.text);
    for (std::size_t row = 0; row < specification.rows.size(); ++row) {
      EXPECT_EQ(row_template_may_select(specification, &specification.rows[row],
                                        entries[entry].where),
                expected[entry][row]);
    }
  }

  // X is derived by R1's own literal and by its column derivation elsewhere.
  const Specification with_x = testing::decode_specification_text(
      std::string(kTemplateSpecification) +
      "output: {path: x.csv, columns: [P, X]}\n");
  const ColumnDeclaration& x = with_x.columns[1];
  ValueLevelEntry on_a;
  on_a.where.push_back(WhereClause{"P", {}, WhereComparator::None, {LocatedText{"A"}}, {}});
  const std::vector<AstNodeId> selected = entry_derivations(with_x, x, on_a);
  ASSERT_EQ(selected.size(), 2u);  // R1 certainly, R2 possibly, R3 never
  EXPECT_EQ(selected[0], with_x.rows[0].derivations[1].derivation.node);
  EXPECT_EQ(selected[1], x.derivation->node);
  // Without entries every template contributes; R1 is covered by an entry
  // that certainly selects it.
  EXPECT_EQ(residual_derivations(with_x, x).size(), 3u);
  ColumnDeclaration covered = x;
  covered.submission.emplace().value_level.push_back(on_a);
  EXPECT_EQ(residual_derivations(with_x, covered),
            (std::vector<AstNodeId>{x.derivation->node, x.derivation->node}));
}

}  // namespace
}  // namespace quelt
