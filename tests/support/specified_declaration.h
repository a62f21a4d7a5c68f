// Analysed declarations made from specification text for the plan tests,
// and copies of them with one change the analysis never makes, for the
// tests of what the plan build and its checks refuse.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string_view>

#include "core/dataset/resolved/analyzed_declaration.h"
#include "support/row_analysis_report.h"

namespace quelt::testing {

using Declaration = std::shared_ptr<const analysed::AnalyzedDeclaration>;

// The declaration the row analysis makes of `yaml`: a test failure and an
// empty declaration when the analysis or its lowering refuses it.
inline Declaration declaration_of(std::string_view yaml, const RowAnalysisSetup& setup = {}) {
  auto declaration = analysed_declaration_of(yaml, setup);
  EXPECT_TRUE(declaration.has_value()) << declaration.error();
  if (!declaration) return std::make_shared<const analysed::AnalyzedDeclaration>();
  return *std::move(declaration);
}

// A copy of `declaration` with `change` made to it; the bound nodes stay
// shared.
inline Declaration changed(const Declaration& declaration,
                           const std::function<void(analysed::AnalyzedDeclaration&)>& change) {
  auto copy = std::make_shared<analysed::AnalyzedDeclaration>(*declaration);
  change(*copy);
  return copy;
}

// A copy of the bound node, for a change to its payload.
inline std::shared_ptr<analysed::BoundNode> node_copy(const analysed::NodeRef& node) {
  return std::make_shared<analysed::BoundNode>(*node);
}

}  // namespace quelt::testing
