/*
 * Builds bound derivations by hand and checks which reads of intermediate sources a walk over them
 * records. reads_of runs collect_derivation_intermediate_reads with a fresh recorder and returns
 * its list of source number and name. One nested tree of candidates, a case, a call, a flag and an
 * expression fixes the order, and two single bindings show what is left out.
 */
#include "core/specification/binder/intermediate_reads.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/expression/bound_expression.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/builtin_call_binding.h"
#include "core/specification/binder/flag_binding.h"

namespace quelt::binder {
namespace {

// This binding carries a source number but no name, so its read is recorded with an empty name.
BoundDerivation handed_row_read(std::uint64_t source) {
  return bound::External{ExternalBinding{ExternalKind::RowRead, source}};
}

std::vector<RowIntermediateRead> reads_of(const BoundDerivation& derivation) {
  RowIntermediateRecorder recorder;
  collect_derivation_intermediate_reads(derivation, recorder);
  return recorder.reads();
}

// Every read node is recorded once per occurrence, depth first in stored
// order: a case's conditions, as its own reads, before its results.
TEST(IntermediateReads, RecordsEveryReadInWalkOrder) {
  auto when = std::make_shared<BoundCondition>();
  // Two of these five references are recorded, LB1.X for source 1 and LB4.Y for source 4. AGE is a
  // name of the scope and no source.
  when->references = {FlagReference{"LB1.X", flag_reference::SourceColumn{1, 0}},
                      FlagReference{"AGE", flag_reference::ScopeName{2}},
                      FlagReference{"LB4.Y", flag_reference::RowRead{RowReadForm::External, 4}},
                      // A joined read's handle and a row column's position
                      // number no bound source.
                      FlagReference{"EX.TRT", flag_reference::RowRead{RowReadForm::External, 1,
                                                                      ExternalKind::JoinedRead}},
                      FlagReference{"N", flag_reference::RowRead{RowReadForm::DeclaredColumn, 3}}};
  auto flag = std::make_unique<BoundFlag>();
  flag->references = {FlagReference{"LB3.Z", flag_reference::SourceColumn{3, 1}}};
  auto call = std::make_unique<AssembledCall>();
  call->operands.push_back(BoundArgument{bound::Flag(std::move(flag)), "p0", 0});
  call->operands.push_back(BoundArgument{handed_row_read(2), "p1", 0});
  bound::Case case_node;
  case_node.arms.push_back(
      bound::CaseArm{std::move(when), std::make_unique<BoundDerivation>(bound::Call(std::move(call))),
                     "then0", 0});
  auto otherwise = std::make_unique<BoundDerivation>(bound::Expression(
      nullptr,
      {BoundRead{ReadKind::DeclaredColumn, 4, 0, "AGE"},
       BoundRead{ReadKind::SourceColumn, 1, 2, "LB1.W"}},
      {}));
  // An arm with a null condition adds only the reads of its result: LB1.W is recorded, the
  // declared column AGE is not.
  case_node.arms.push_back(bound::CaseArm{nullptr, std::move(otherwise), "then1", 0});
  auto candidates = std::make_unique<bound::CandidateList>();
  candidates->candidates.push_back(bound::Candidate{"c0", BoundDerivation(std::move(case_node))});
  // A qualified name held as text reads nothing, so LB9.V is absent from the expected list.
  candidates->candidates.push_back(bound::Candidate{"c1", bound::NameText{"LB9.V", {}}});
  candidates->candidates.push_back(
      bound::Candidate{"c2", BoundDerivation(bound::SourceColumn{5, 0, true})});

  // Source 1 stands here twice, as LB1.X and LB1.W, because occurrences are not merged. The empty
  // names belong to the row read of source 2 and the plain source column of source 5.
  const std::vector<RowIntermediateRead> expected{
      {1, "LB1.X"}, {4, "LB4.Y"}, {3, "LB3.Z"}, {2, ""}, {1, "LB1.W"}, {5, ""}};
  EXPECT_EQ(reads_of(bound::Candidates{std::move(candidates)}), expected);

  // Reads of the own dataset, literals and other bindings are no
  // intermediate reads.
  EXPECT_TRUE(reads_of(bound::DeclaredColumn{3}).empty());
  EXPECT_TRUE(reads_of(bound::External{ExternalBinding{ExternalKind::Window, 1}}).empty());
}

}  // namespace
}  // namespace quelt::binder
