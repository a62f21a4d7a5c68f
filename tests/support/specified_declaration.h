// Analysed declarations made from specification text for the plan tests,
// and copies of them with one change the analysis never makes, for the
// tests of what the plan build and its checks refuse.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string_view>

#include "core/ast/specification_kinds.h"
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

// A lab dataset: a keyed exposure lookup with `between`, a filter and a
// selection, a pair of the lab records with the doses on a key with an
// expression and a literal, read through a lookup over it, a baseline flag
// with a filtered window, a grouped mean of the output and an ODM item.
inline Declaration lab_declaration() {
  return declaration_of(
      "quelt: \"1.0\"\n"
      "type: spec\n"
      "domain: ADLB\n"
      "keys: [USUBJID, PARAMCD, ADT]\n"
      "input:\n"
      "  LB: {path: lb.csv, types: {USUBJID: str, PARAMCD: str, LBSEQ: int, LBDT: date, LBSTRESN: "
      "float, TRTSDT: date}}\n"
      "  EX: {path: ex.csv, key: [USUBJID, EXSEQ], types: {USUBJID: str, EXSEQ: int, EXTRT: str, "
      "EXSTDT: date, EXENDT: date}}\n"
      "base: LB\n"
      "intermediates:\n"
      "  - id: EXPOSURE\n"
      "    dataset: EX\n"
      "    key: [USUBJID]\n"
      "    between: {value: ADT, lower: EXSTDT, upper: EXENDT}\n"
      "    filter: \"EX.EXTRT <> 'PLACEBO'\"\n"
      "    order_by: [{variable: EX.EXSTDT, direction: desc}]\n"
      "    keep: last\n"
      "  - id: PAIRED\n"
      "    dataset: LB\n"
      "    inner_join: EX\n"
      "    key: {USUBJID: LB.USUBJID, EXSEQ: \"LB.LBSEQ + 1\", EXTRT: \"'LB'\"}\n"
      "    derivations:\n"
      "      USUBJID: {type: str, derivation: LB.USUBJID}\n"
      "      PAIRVAL: {type: float, derivation: LB.LBSTRESN}\n"
      "      CHG: {type: float, derivation: \"LB.LBSTRESN - 1\"}\n"
      "  - id: PAIRS\n"
      "    dataset: PAIRED\n"
      "    key: [USUBJID]\n"
      "    order_by: [PAIRED.PAIRVAL]\n"
      "    keep: first\n"
      "columns:\n"
      "  - {name: USUBJID, derivation: LB.USUBJID}\n"
      "  - {name: PARAMCD, derivation: LB.PARAMCD}\n"
      "  - {name: ADT, type: date, derivation: LB.LBDT}\n"
      "  - {name: AVAL, type: float, derivation: LB.LBSTRESN}\n"
      "  - {name: TRTSDT, type: date, derivation: LB.TRTSDT}\n"
      "  - {name: TRTA, derivation: EXPOSURE.EXTRT}\n"
      "  - name: ABLFL\n"
      "    derivation:\n"
      "      baseline_flag:\n"
      "        date: ADT\n"
      "        reference: TRTSDT\n"
      "        source: AVAL\n"
      "        window: {group_by: [USUBJID, PARAMCD], order_by: [ADT], filter: \"AVAL <> 0\"}\n"
      "  - name: MEANAVAL\n"
      "    type: float\n"
      "    derivation:\n"
      "      aggregate: {group_by: [PARAMCD], expr: \"MEAN(AVAL)\"}\n"
      "  - {name: LBSPEC, derivation: {odm: {item: LB.LBSPEC}}}\n"
      "  - {name: PAIRVAL, type: float, derivation: PAIRS.PAIRVAL}\n");
}

// The lookup of the output rows (SELF) named PRIOR whose USUBJID must be
// unique, as the lowering makes it from a specification whose rows a
// declared template builds. Tests put it into a declaration whose implicit
// template keeps one row per key, which never holds such a lookup: a
// specification reads its own rows only when it declares templates.
inline analysed::BoundIntermediate verified_self_lookup() {
  const Declaration declaration = declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: XX\nkeys: [USUBJID]\n"
      "input:\n  SRC: {path: src.csv, types: {USUBJID: str}}\nbase: SRC\n"
      "intermediates:\n  - id: PRIOR\n    dataset: SELF\n    key: [USUBJID]\n"
      "    verifications: [{unique: {id: prior_unique, columns: [USUBJID]}}]\n"
      "rows:\n  - id: subjects\n    derivations: {USUBJID: SRC.USUBJID}\n"
      "columns:\n  - {name: USUBJID, derivation: USUBJID}\n");
  EXPECT_EQ(declaration->intermediates.size(), 1u);
  if (declaration->intermediates.empty()) return {};
  return declaration->intermediates.front();
}

}  // namespace quelt::testing
