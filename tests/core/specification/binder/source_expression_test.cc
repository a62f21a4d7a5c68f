/*
 * Binds source expressions lowered from short specification texts and compares the read and the
 * findings with the expected text. One shared scope declares sources of several base forms, inputs
 * joined on keys and an own dataset ADSL, and the table of cases walks through the ways a name can
 * resolve or fail. An empty read together with findings means the expression failed, whereas an
 * error in the outer result is kept for calls that cannot be answered. Further tests look at
 * recorded reads, reader modes, a failing range and first-available lists.
 */
#include "core/specification/binder/source_expression.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/specification/finding_cause.h"
#include "support/fake_binder_services.h"
#include "support/lowered_sources.h"

namespace quelt {
namespace {

const AstTree kSourceReadTree{};

using testing::BindingContextBuilder;
using testing::finding_summaries;
using testing::lowered_source;

// Sources of every base form, inputs read through their implicit joins (with
// and without keys, one declared twice), a kind table and a typing scope
// whose own dataset is ADSL.
void declare_scope(BindingContextBuilder& builder) {
  binder::BoundSource selected;
  selected.base = binder::SourceBase::Selected;
  selected.columns = {{"VISIT", 0}, {"VISITNUM", 2}};
  // Only position 1, VISITNUM, may be read, so VS.VISIT exists but is refused.
  selected.readable = {1};
  binder::BoundSource record;
  record.base = binder::SourceBase::Record;
  record.columns = {{"PARAMCD", 0}};
  // The extension names PARAMCD again and adds BASE, which the source's own column list lacks.
  // BDS.BASE therefore binds to position 1.
  record.extension = binder::SourceExtension{{"PARAMCD", "BASE"}, {0, 2}, 1};
  // The order of these calls fixes the numbers in the expected texts. Sources count SV 0, EX 1, VS
  // 2, BDS 3 and LBX 4, while inputs count SV 0, DM 1, LB 2, AE 3, CM 4, QS 5 and EG 6. Inserting
  // an entry in the middle shifts both.
  builder.input("SV", {{"SVSTDTC", 0}})
      .source("EX", {{"EXDOSE", 2}, {"EXROUTE", 0}})
      .project("EX", {0})
      .source_entry("VS", selected)
      .source_entry("BDS", record)
      .source_entry("LBX", binder::BoundSource{})
      .join_input("DM", {{"USUBJID", 0}, {"AGE", 1}, {"SEX", 0}}, std::vector<std::string>{"USUBJID"})
      .join_input("LB", {{"USUBJID", 0}, {"LBTESTCD", 0}, {"LBSTRESN", 2}}, std::nullopt)
      .join_input("AE", {{"USUBJID", 1}, {"AESEV", 0}}, std::vector<std::string>{"USUBJID"})
      .join_input("CM", {{"SUBJ", 0}, {"CMTRT", 0}}, std::vector<std::string>{"SUBJ"})
      .join_input("QS", {{"USUBJID", 0}, {"QSORRES", 0}}, std::vector<std::string>{"QSKEY"})
      .input_keys("LB", std::vector<std::string>{"USUBJID"})
      .input("EG", {{"USUBJID", 0}, {"EGORRES", 0}})
      .input_keys("EG", std::vector<std::string>{"USUBJID"})
      .override_record("AE", binder::DatasetColumnKinds{{"AESEV"}, {1}, {true}, true})
      .driver("ADSL");
  // USUBJID has kind 0 here and in DM but kind 1 in AE, which is what makes the AE key
  // incompatible.
  builder.type("USUBJID", 0).type("AGE", 1).type("ADSL.TRT01P", 0).type("ADSL.TRTSDT", 3);
  // Marks ADSL as the own dataset, so its columns are read directly and must be written with the
  // qualifier.
  builder.typing().dataset_positions = {"ADSL"};
  // Reading EX stands for reading row field 40, a number the test of recorded reads looks for.
  builder.row_field_reads("EX", {40});
}

struct SourceCase {
  const char* name;
  std::string derivation;
  std::string read;  // empty: failed
  std::vector<std::string> findings;
};

// In a joined read, keys [0=0] pairs the input's key column with the row field of the same name.
// DM.AGE is input 1, column 1, matched on USUBJID, which is first both in DM and in the row. A key
// fails when its kinds differ (AE), when the row has no such field (CM) or when the input has no
// such column (QS). Where several findings are listed, their order is part of the expectation.
std::vector<SourceCase> source_cases() {
  return {
      {"a joined input on its key", "{source: DM.AGE}", "JoinedRead(input 1, column 1, keys [0=0])",
       {}},
      {"the later declaration's key is used", "{source: LB.LBSTRESN}",
       "JoinedRead(input 2, column 2, keys [0=0])", {}},
      {"a key of incompatible kinds", "{source: AE.AESEV}", "",
       {"Source LookupKeyType at p"}},
      {"a key the current row lacks", "{source: CM.CMTRT}", "",
       {"Source LookupMatchValueReference SUBJ at p"}},
      {"a key the input lacks", "{source: QS.QSORRES}", "",
       {"Source LookupDonorKeyReference QS.QSKEY at p"}},
      {"a column the input lacks, after the selection's findings",
       "{source: {variable: DM.NOPE, keep: first, order_by: [VS.VSDTC]}}", "",
       {"UnknownReference VS.VSDTC at p.order_by[0]", "UnknownReference DM.NOPE at p"}},
      // A declared input is a declared source too; unless it is the own
      // dataset it has no record at the row and is matched on its key.
      {"an input source other than the own dataset, joined on its key",
       "{source: {variable: EG.EGORRES, require_match: true}}",
       "JoinedRead(input 6, column 1, keys [0=0], require_match)", {}},
      {"an input source without a key", "{source: SV.SVSTDTC}", "",
       {"Source LookupNoApplicableKeys at p"}},
      {"a visible column of a named source", "{source: EX.EXDOSE}", "SourceColumn(1, 0)", {}},
      {"a column hidden by the source's projection", "{source: EX.EXROUTE}", "",
       {"Lookup LookupValueReference EX.EXROUTE at p"}},
      {"a selected source's readable position", "{source: VS.VISITNUM}", "SourceColumn(2, 1)",
       {}},
      {"a selected source's other position", "{source: VS.VISIT}", "",
       {"Lookup LookupValueReference VS.VISIT at p"}},
      {"a record's appended column", "{source: BDS.BASE}", "SourceColumn(3, 1)", {}},
      {"a failed source", "{source: LBX.LBORRES}", "", {"UnknownReference LBX.LBORRES at p"}},
      {"a name of the typing scope", "{source: AGE}", "ScopeName(1)", {}},
      {"an unqualified name the typing scope lacks", "{source: WEIGHT}", "",
       {"OutputReference WEIGHT at p"}},
      {"a column of the own dataset must be qualified", "{source: TRT01P}", "",
       {"OutputReference TRT01P at p"}},
      {"a filter on an unqualified read is refused, the read kept",
       "{source: {variable: AGE, filter: \"ADSL.AGE > 1\"}}", "ScopeName(1)",
       {"Source SourceFilterSingleValue AGE at p.filter"}},
      {"an own-dataset column", "{source: ADSL.TRT01P}", "DatasetRead(ADSL.TRT01P, 0)", {}},
      {"an own-dataset read with a selection",
       "{source: {variable: ADSL.TRT01P, keep: last, order_by: [ADSL.TRTSDT]}}",
       "AnsweredRead(ADSL.TRT01P, keep, DatasetRead(ADSL.TRT01P, 0, keep last [1]))", {}},
      {"an unknown own-dataset column", "{source: ADSL.NOPE}", "",
       {"UnknownReference ADSL.NOPE at p"}},
      {"an unknown qualifier", "{source: QQ.X}", "", {"UnknownReference QQ.X at p"}},
      {"require_match and between outside a joined read, in that order",
       "{source: {variable: ADSL.TRT01P, require_match: true, between: {value: AGE, lower: L}}}",
       "",
       {"Source SourceRequireMatchScope ADSL.TRT01P at p.require_match",
        "Source SourceRangeScope ADSL.TRT01P at p.between"}},
      {"a joined read admits require_match and between",
       "{source: {variable: DM.AGE, require_match: true, between: {value: AGE, lower: L}}}",
       "JoinedRead(input 1, column 1, keys [0=0], range, require_match)", {}},
      {"absent without keep", "{source: {variable: DM.SEX, absent: U}}",
       "AnsweredRead(DM.SEX, absent, JoinedRead(input 1, column 2, keys [0=0]))", {}},
      {"lowering diagnostics only", "{source: {variable: DM.NOPE, keep: first}}", "",
       {"Source LookupSelectionUnpaired at columns.X.derivation.source"}},
  };
}

TEST(BindSourceExpression, EveryRoadWithItsFindings) {
  for (const SourceCase& c : source_cases()) {
    SCOPED_TRACE(c.name);
    // A new builder and context for each case keep findings and reads from piling up across the
    // table.
    BindingContextBuilder builder;
    declare_scope(builder);
    binder::DerivationBindingContext context = builder.column_scope(kSourceReadTree);
    // SUBJ is left out on purpose for the CM case, and USUBJID comes first so that it is field 0
    // in the expected keys.
    context.row_fields = {"USUBJID", "AGE"};
    auto read = binder::bind_source_expression(context, lowered_source(c.derivation), "p");
    ASSERT_TRUE(read.has_value());
    // A failed read is turned into an empty string, which matches the empty read in the table.
    EXPECT_EQ(read->has_value() ? binder::source_read_text(**read) : "", c.read);
    EXPECT_EQ(finding_summaries(context.findings), c.findings);
  }
}

TEST(BindSourceExpression, ReadsAndThePlainDatasetColumnMode) {
  BindingContextBuilder builder;
  declare_scope(builder);
  binder::DerivationBindingContext context = builder.column_scope(kSourceReadTree);
  // The order is reversed compared with the table test. USUBJID is now field 1, so joining DM
  // records read 1, and the read of EX then adds 40.
  context.row_fields = {"AGE", "USUBJID"};
  ASSERT_TRUE(binder::bind_source_expression(context, lowered_source("{source: DM.AGE}"), "p")
                  .has_value());
  ASSERT_TRUE(binder::bind_source_expression(context, lowered_source("{source: EX.EXDOSE}"), "p")
                  .has_value());
  EXPECT_EQ(context.reads, (std::vector<std::uint64_t>{1, 40}));

  // With this flag an own-dataset column binds to a bare DatasetColumn. In the table test, where
  // the flag is not set, ADSL.TRT01P gives a DatasetRead with its name. TRTSDT is the second ADSL
  // column, hence 1.
  context.plain_dataset_columns = true;
  auto read = binder::bind_source_expression(context, lowered_source("{source: ADSL.TRTSDT}"), "p");
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ(binder::source_read_text(**read), "DatasetColumn(1)");

  // In this mode the unqualified AGE ends in an error of the outer result, not in a failed read
  // with a finding.
  context.mode = binder::ReaderMode::ColumnReader;
  EXPECT_FALSE(binder::bind_source_expression(context, lowered_source("{source: AGE}"), "p")
                   .has_value());
}

TEST(BindSourceExpression, JoinedRangeFailureFailsTheRead) {
  BindingContextBuilder builder;
  declare_scope(builder);
  // Makes the range step fail for a joined read that would otherwise bind, since DM.AGE with a
  // between is accepted in the table of cases.
  builder.names().range_fails = true;
  binder::DerivationBindingContext context = builder.column_scope(kSourceReadTree);
  context.row_fields = {"USUBJID"};
  auto read = binder::bind_source_expression(
      context, lowered_source("{source: {variable: DM.AGE, between: {value: AGE, upper: H}}}"),
      "p");
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->has_value());
  // The finding keeps the path that the lowered source carries, columns.X.derivation.source, and
  // does not use the p passed by the caller.
  EXPECT_EQ(finding_summaries(context.findings),
            std::vector<std::string>{
                "Source LookupRangeReference at columns.X.derivation.source.between.value"});
}

// One entry that cannot be bound does not sink the list. It leaves its finding, and the entries
// that do bind are kept.
TEST(BindFirstAvailable, EntriesAtTheirOwnPathsFailedOnesDropped) {
  BindingContextBuilder builder;
  declare_scope(builder);
  binder::DerivationBindingContext context = builder.column_scope(kSourceReadTree);
  context.row_fields = {"USUBJID"};
  std::vector<binder::SourceBinding> sources;
  sources.push_back(lowered_source("{source: QQ.X}"));
  sources.push_back(lowered_source("{source: DM.SEX}"));
  auto bound = binder::bind_first_available(context, std::move(sources), "d");
  ASSERT_TRUE(bound.has_value());
  // QQ.X is dropped, so DM.SEX moves to the front of the result. The finding still uses index 0,
  // the entry's place in the original list.
  ASSERT_EQ(bound->size(), 1u);
  EXPECT_EQ(binder::source_read_text(bound->front()), "JoinedRead(input 1, column 2, keys [0=0])");
  EXPECT_EQ(finding_summaries(context.findings),
            std::vector<std::string>{"UnknownReference QQ.X at d.sources[0]"});
}

}  // namespace
}  // namespace quelt
