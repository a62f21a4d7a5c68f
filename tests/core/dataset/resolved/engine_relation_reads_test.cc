#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dataset/resolved/engine_plan_view.h"
#include "core/dataset/resolved/plan_verification.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/dataset/resolved/stage_schedule.h"
#include "core/plan/plan_records.h"
#include "support/analyzed_declaration_builder.h"
#include "support/specification_execution.h"

namespace quelt::resolved {
namespace {

using testing::InputRows;

OwnedCell relation_text(const char* value) { return std::string(value); }
OwnedCell relation_number(std::int64_t value) { return value; }

// Lab records of three subjects; the subject table knows S1 and S2 only.
std::vector<InputRows> lab_and_subjects() {
  const auto t = relation_text;
  const auto n = relation_number;
  return {
      InputRows{"LB",
                {{"USUBJID", ColumnType::Str}, {"LBSEQ", ColumnType::Int}, {"LBDY", ColumnType::Int}},
                {{t("S1"), t("S1"), t("S2"), t("S3")},
                 {n(1), n(2), n(1), n(1)},
                 {n(-3), n(8), n(2), n(5)}}},
      InputRows{"ADSL",
                {{"USUBJID", ColumnType::Str}, {"TRTA", ColumnType::Str}},
                {{t("S1"), t("S2")}, {t("DRUG"), t("PLACEBO")}}},
  };
}

// Lab rows keyed by USUBJID and LBSEQ whose TRTA column reads `trta`, run
// whole and in chunks. A step that reads through a join or a lookup of the
// driving records reaches beyond its partition, so every chunked run is
// refused at the first such step (TRTA) rather than run over part of the
// rows; a lookup of another input reads it whole in every chunk. Specifications do not reach
// named lookups or implicit joins through the rows analysis yet, so the
// declaration is written by hand.
std::string run_lab_declaration(analysed::NodeRef trta,
                                std::vector<analysed::BoundIntermediate> lookups = {}) {
  testing::DeclarationBuilder builder;
  builder
      .own_fields(
          {{"USUBJID", ColumnType::Str}, {"LBSEQ", ColumnType::Int}, {"LBDY", ColumnType::Int}})
      .input("ADSL", {{"USUBJID", ColumnType::Str}, {"TRTA", ColumnType::Str}})
      .columns({"USUBJID", "LBSEQ", "TRTA"}, {0, 1, 0})
      .keys({0, 1});
  for (analysed::BoundIntermediate& lookup : lookups) builder.intermediate(std::move(lookup));
  builder
      .row_template(0, {testing::derive(0, "USUBJID", testing::bound::source_field("lb.USUBJID", 0)),
                        testing::derive(1, "LBSEQ", testing::bound::source_field("lb.LBSEQ", 1))})
      .column_derivation(2, "TRTA", std::move(trta), {0});
  auto scheduled = schedule_resolved_plan(builder.build());
  if (!scheduled) return "refused: " + record_text(scheduled.error());
  if (auto verified = verify_resolved_plan(*scheduled); !verified) {
    return "refused: " + record_text(verified.error());
  }
  auto plan = EnginePlanView::lower(std::make_shared<const ResolvedPlan>(std::move(*scheduled)));
  if (!plan) return "refused: " + record_text(plan.error());
  return testing::run_plan_every_way(*plan, lab_and_subjects());
}

// A read of ADSL.TRTA through the input's key USUBJID, answering for
// unmatched rows as `record` says.
analysed::NodeRef implicit_join_read(analysed::node::ReadRecord record) {
  analysed::node::ImplicitJoin read;
  read.key_pairs = {{0, 0}};
  read.input = 0;
  read.field = 1;
  read.options.record = std::move(record);
  return testing::bound::make_node(analysed::NodeKind::ImplicitJoinRead, "columns.TRTA",
                                   std::move(read));
}

// Matched rows take the subject's TRTA; S3, unknown to ADSL, takes the
// declared absent value or missing, counted under the read's absent
// handler; a required match fails the run at S3's row.
TEST(EngineRelationReads, AnImplicitJoinAnswersUnmatchedRowsAsDeclared) {
  EXPECT_EQ(run_lab_declaration(implicit_join_read({"columns.TRTA", relation_text("NONE"), false})),
            "USUBJID LBSEQ TRTA\nS1 1 DRUG\nS1 2 DRUG\nS2 1 PLACEBO\nS3 1 NONE\n"
            "handler columns.TRTA.absent 1\nfindings 0\n"
            "chunks refused at TRTA\n");
  EXPECT_EQ(run_lab_declaration(implicit_join_read({"columns.TRTA", std::nullopt, false})),
            "USUBJID LBSEQ TRTA\nS1 1 DRUG\nS1 2 DRUG\nS2 1 PLACEBO\nS3 1 .\n"
            "handler columns.TRTA.absent 1\nfindings 0\n"
            "chunks refused at TRTA\n");
  EXPECT_EQ(run_lab_declaration(implicit_join_read({"columns.TRTA", std::nullopt, true})),
            "failed: columns.TRTA: lookup intermediate(ADSL) finds no record in ADSL, and "
            "require_match is true at [S3,1]\nfindings 0\n"
            "chunks refused at TRTA\n");
}

// A declared lookup of ADSL keyed by the row's USUBJID, with an absent
// value, read by the TRTA column: the named relation's form of the join
// above.
TEST(EngineRelationReads, ADeclaredLookupAnswersItsFieldOrItsAbsentValue) {
  analysed::BoundIntermediate subject;
  subject.name = "subject";
  subject.dataset_form = RelationSourceKind::Input;
  subject.input = 0;
  analysed::MatchTerm key;
  key.form = analysed::MatchTerm::Form::ColumnA;
  key.position = 0;
  key.key_position = 0;
  subject.key.push_back(key);
  subject.absent = relation_text("NONE");
  std::vector<analysed::BoundIntermediate> lookups;
  lookups.push_back(std::move(subject));
  EXPECT_EQ(run_lab_declaration(
                testing::bound::make_node(analysed::NodeKind::IntermediateFieldRead, "columns.TRTA",
                                          analysed::node::IntermediateField{0, 1}),
                std::move(lookups)),
            "USUBJID LBSEQ TRTA\nS1 1 DRUG\nS1 2 DRUG\nS2 1 PLACEBO\nS3 1 NONE\n"
            "handler columns.TRTA.absent 1\nfindings 0\n");
}

}  // namespace
}  // namespace quelt::resolved
