/*
 * Puts a derivation text into a minimal specification, decodes that, and lowers the node of its
 * only column to a source binding.
 */
#include "support/lowered_sources.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ast/specification.h"
#include "core/specification/binder/source_lowering.h"
#include "support/front_end_report.h"

namespace quelt::testing {

Specification specification_with_derivation(std::string_view derivation) {
  std::string yaml =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv}\nbase: DM\ncolumns:\n  - {name: X, derivation: ";
  // The text is inserted as it is inside a flow mapping, so it must be valid flow YAML; the brace
  // added next closes the column's entry.
  yaml += derivation;
  yaml += "}\n";
  return decode_specification_text(yaml);
}

AstNodeId single_derivation_node(const Specification& specification) {
  // Throws when the specification has no column or the column has no derivation.
  return specification.columns.at(0).derivation.value().node;
}

binder::SourceBinding lowered_source(std::string_view derivation) {
  const Specification specification = specification_with_derivation(derivation);
  auto binding =
      binder::lower_source_binding(specification.tree, single_derivation_node(specification));
  EXPECT_TRUE(binding.has_value()) << derivation;
  // EXPECT_TRUE lets the test continue, so a failed lowering still needs a value here.
  return binding.value_or(binder::SourceBinding{});
}

}  // namespace quelt::testing
