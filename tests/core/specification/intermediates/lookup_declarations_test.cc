/*
 * Decodes small specifications from YAML text, runs the lookup declaration check on them and
 * compares the rendered diagnostics with exact lists. A shared header supplies the domain and
 * inputs, and the single table-driven test adds the intermediates of each case. The lists are
 * compared in order, so a change in the sequence of the checks shows up as a failure even when the
 * same findings are produced.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/specification/intermediates/lookup_declarations.h"
#include "support/document_reading.h"
#include "support/front_end_report.h"

namespace quelt {
namespace {

// The body is appended after the header's top-level keys, so it has to start at column zero, as
// "intermediates:" does. The cases depend on the header's names: the intermediates DM and AD
// collide with an input and the domain, and the rename-only case reads DM by USUBJID, the key
// declared for it here.
std::vector<std::string> lookup_findings(const std::string& body) {
  return testing::describe_diagnostics(check_lookup_declarations(testing::decode_specification_text(
      "quelt: \"1.0\"\ntype: spec\ndomain: AD\nkeys: [A]\n"
      "input: {DM: {path: dm.csv, key: [USUBJID]}, AE: {path: ae.csv}}\n" +
      body)));
}

TEST(LookupDeclarations, FindingsPerIntermediateInStepOrder) {
  struct Case {
    const char* shows;
    std::string body;
    std::vector<std::string> expected;
  };
  // Some entries are there to stay silent. Q may read the pair P, although P's own inner_join is
  // unknown; D needs no key because a rows entry reads it, and V needs none as a side of the pair
  // S. Where findings do appear, three intermediates called X give two collisions, both pointing
  // at the first, and key [A, B, A] is reported at index 2, the repeat. An empty order_by counts
  // as missing beside keep. Two prohibited constructs on one pair share a single finding that
  // lists both paths and names order_by.
  const std::vector<Case> cases = {
      {"collisions: a repeated id against the first, an input name, the domain",
       "intermediates:\n  - {id: X, dataset: AE, key: [A]}\n  - {id: X, dataset: AE, key: [A]}\n"
       "  - {id: X, dataset: AE, key: [A]}\n  - {id: DM, dataset: AE, key: [A]}\n"
       "  - {id: AD, dataset: AE, key: [A]}\n",
       {R"(IntermediateIdentifierCollision at intermediates.X.id intermediates.X.id {"identifier":"X"})",
        R"(IntermediateIdentifierCollision at intermediates.X.id intermediates.X.id {"identifier":"X"})",
        R"(IntermediateIdentifierCollision at intermediates.DM.id input.DM {"identifier":"DM"})",
        R"(IntermediateIdentifierCollision at intermediates.AD.id domain {"identifier":"AD"})"}},
      {"references: SELF without rows, a plain lookup read by a plain lookup, an unknown pair side",
       "intermediates:\n  - {id: S, dataset: SELF, key: [A]}\n  - {id: L, dataset: AE, key: [A]}\n"
       "  - {id: M, dataset: L, key: [A]}\n"
       "  - {id: P, dataset: AE, inner_join: ZZ, key: [A], derivations: {X: X}}\n"
       "  - {id: Q, dataset: P, key: [A]}\n",
       {R"(IntermediateDatasetReference at intermediates.S.dataset {"identifier":"SELF","intermediate":"S"})",
        R"(IntermediateDatasetReference at intermediates.M.dataset {"identifier":"L","intermediate":"M"})",
        R"(IntermediateDatasetReference at intermediates.P.inner_join {"identifier":"ZZ","intermediate":"P"})"}},
      {"keys: required, empty, repeated; a row driver needs none",
       "intermediates:\n  - {id: K, dataset: AE}\n  - {id: E, dataset: AE, key: []}\n"
       "  - {id: R, dataset: AE, key: [A, B, A]}\n  - {id: D, dataset: AE}\n"
       "rows:\n  - {id: r, dataset: D}\n",
       {R"(IntermediateKeyRequired at intermediates.K.key {"class":"intermediate_class","field":"key"})",
        R"(LookupEmptyKey at intermediates.E.key {"dataset":"AE","expected":"at least one match pair","intermediate":"E"})",
        R"(IntermediateRepeatedKey at intermediates.R.key[2] {"dataset":"AE","expected":"each column once","identifier":"A","intermediate":"R"})"}},
      {"rename-only lookups, and one that adds a column",
       "intermediates:\n  - {id: N, dataset: DM, key: [USUBJID]}\n"
       "  - {id: C, dataset: DM, key: [USUBJID], columns: [AGE]}\n",
       {R"(IntermediateRenameOnly at intermediates.N {"dataset":"DM","intermediate":"N"})"}},
      {"absence with require_match, and unpaired selections",
       "intermediates:\n  - {id: B, dataset: AE, key: [A], absent: 0, require_match: true}\n"
       "  - {id: O, dataset: AE, key: [A], order_by: [A]}\n"
       "  - {id: K, dataset: AE, key: [A], keep: first}\n"
       "  - {id: E, dataset: AE, key: [A], order_by: [], keep: first}\n",
       {R"(LookupAbsenceConflict at intermediates.B.require_match {"dataset":"AE","intermediate":"B"})",
        R"(LookupSelectionUnpaired at intermediates.O {"declared":["order_by"],"intermediate":"O","missing":["keep"]})",
        R"(LookupSelectionUnpaired at intermediates.K {"declared":["keep"],"intermediate":"K","missing":["order_by"]})",
        R"(LookupSelectionUnpaired at intermediates.E {"declared":["keep"],"intermediate":"E","missing":["order_by"]})"}},
      {"nearest with keep",
       "intermediates:\n  - {id: N, dataset: AE, key: [A], keep: first, "
       "nearest: {source: ADT, to: TRTSDT, unit: day}}\n",
       {R"(LookupNearestSelection at intermediates.N.keep intermediates.N.nearest {"construct":"keep","intermediate":"N"})"}},
      {"pair relations: a repeated side, prohibited constructs, and a side's fields",
       "intermediates:\n  - {id: L, dataset: AE, key: [A]}\n  - {id: M, dataset: L, key: [B]}\n"
       "  - {id: P, dataset: AE, inner_join: AE, key: [A], derivations: {X: X}}\n"
       "  - {id: Q, dataset: AE, inner_join: DM, key: [A], order_by: [A], require_match: true, "
       "derivations: {X: X}}\n"
       "  - {id: R, dataset: M, inner_join: DM, key: [A], derivations: {X: X}}\n"
       "  - {id: V, dataset: AE, verifications: [{unique: [A]}]}\n"
       "  - {id: S, dataset: DM, inner_join: V, key: [A], derivations: {X: X}}\n",
       {R"(IntermediateDatasetReference at intermediates.M.dataset {"identifier":"L","intermediate":"M"})",
        R"(LookupPairSideRepeated at intermediates.P.inner_join intermediates.P.dataset {"identifier":"AE"})",
        R"(LookupPairConstruct at intermediates.Q.order_by intermediates.Q.require_match intermediates.Q.inner_join {"construct":"order_by","intermediate":"Q"})",
        R"(LookupPairSide at intermediates.R.dataset {"fields":["key","dataset"],"intermediate":"M"})",
        R"(LookupPairSide at intermediates.S.inner_join {"fields":["verifications"],"intermediate":"V"})"}},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the case's description identifies
  // the one that failed.
  for (const Case& c : cases) EXPECT_EQ(lookup_findings(c.body), c.expected) << c.shows;
}

}  // namespace
}  // namespace quelt
