// Specifications without `rows`, run as the host runs them: the output
// holds one row per complete key of the base input's kept rows. Rows of one
// key that agree give that row; rows that read different values of a field
// fail the run at the column that reads it, with the key; a row whose key
// has a missing part stays a row of its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/large_blocks.h"
#include "facade/runs/specification_runs.h"
#include "facade/texts/display_text.h"
#include "registry_world.h"
#include "support/public_table_text.h"

namespace quelt {
namespace {

using testing::World;
using testing::public_table_text;

// The output's columns and cells, or the run's issues with their contexts,
// one a line.
std::string grain_run_text(const World& world) {
  auto outcome = run_specification(world.request());
  if (!outcome) return "run failed: " + outcome.error().message;
  if (!outcome->issues.empty() || outcome->output_table == nullptr) {
    std::string text;
    for (const Issue& issue : outcome->issues) {
      text += issue_text(issue) + " " + issue.context.text + "\n";
    }
    return text;
  }
  return public_table_text(*outcome->output_table);
}

// Lab rows keyed by subject and test; lines 1-9 are fixed, AVAL is on
// line 10.
std::string lab_spec() {
  return std::string(testing::kHeader) +
         "model: ADaM\ndomain: ADLB\nkeys: [USUBJID, PARAMCD]\ninput: {lb: lb.csv}\n"
         "columns:\n"
         "  - {name: USUBJID, type: str, derivation: lb.USUBJID}\n"
         "  - {name: PARAMCD, type: str, derivation: lb.PARAMCD}\n"
         "  - {name: AVAL, type: int, derivation: lb.AVAL}\n"
         "output: {path: adlb.csv, columns: [USUBJID, PARAMCD, AVAL]}\n";
}

// Two subjects' items in the long layout of an ODM snapshot: 001 with its
// age and sex at screening and its weight at week 1, 002 with its age and
// sex.
constexpr const char* kSubjectsOdm =
    "<ODM xmlns=\"http://www.cdisc.org/ns/odm/v1.3\" FileOID=\"F\" ODMVersion=\"1.3.2\">"
    "<ClinicalData StudyOID=\"ST\" MetaDataVersionOID=\"MDV\">"
    "<SubjectData SubjectKey=\"001\">"
    "<StudyEventData StudyEventOID=\"SCR\"><FormData FormOID=\"DM\"><ItemGroupData ItemGroupOID=\"DM\">"
    "<ItemData ItemOID=\"AGE\" Value=\"34\"/><ItemData ItemOID=\"SEX\" Value=\"F\"/>"
    "</ItemGroupData></FormData></StudyEventData>"
    "<StudyEventData StudyEventOID=\"WK1\"><FormData FormOID=\"VS\"><ItemGroupData ItemGroupOID=\"VS\">"
    "<ItemData ItemOID=\"WEIGHT\" Value=\"70\"/></ItemGroupData></FormData></StudyEventData>"
    "</SubjectData>"
    "<SubjectData SubjectKey=\"002\">"
    "<StudyEventData StudyEventOID=\"SCR\"><FormData FormOID=\"DM\"><ItemGroupData ItemGroupOID=\"DM\">"
    "<ItemData ItemOID=\"AGE\" Value=\"61\"/><ItemData ItemOID=\"SEX\" Value=\"M\"/>"
    "</ItemGroupData></FormData></StudyEventData>"
    "</SubjectData></ClinicalData></ODM>";

// One row per subject from the ODM items: the key is the SubjectKey, the
// study a plain read every item of the subject agrees on, the rest items.
std::string subjects_spec() {
  return std::string(testing::kHeader) +
         "model: SDTM\ndomain: DM\nkeys: [USUBJID]\ninput: {odm: odm.xml}\n"
         "columns:\n"
         "  - {name: STUDYID, type: str, derivation: odm.StudyOID}\n"
         "  - {name: USUBJID, type: str, derivation: odm.SubjectKey}\n"
         "  - {name: AGE, type: str, derivation: {odm: odm.AGE}}\n"
         "  - {name: SEX, type: str, derivation: {odm: odm.SEX}}\n"
         "output: {path: dm.csv, columns: [STUDYID, USUBJID, AGE, SEX]}\n";
}

TEST(KeyGrainRun, OneRowPerCompleteKey) {
  struct Case {
    const char* name;
    std::string spec;
    std::string file;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"a long input gives one row per subject", subjects_spec(), "odm.xml", kSubjectsOdm,
       "STUDYID USUBJID AGE SEX\nST 001 34 F\nST 002 61 M\n"},
      {"rows of one key that agree give one row, in the order of their first row", lab_spec(),
       "lb.csv", "USUBJID,PARAMCD,AVAL\nS1,HGB,10\nS2,HGB,12\nS1,HGB,10\nS1,ALB,40\n",
       "USUBJID PARAMCD AVAL\nS1 HGB 10\nS2 HGB 12\nS1 ALB 40\n"},
      {"rows of one key that read different values fail at the column with the key", lab_spec(),
       "lb.csv", "USUBJID,PARAMCD,AVAL\nS1,HGB,10\nS2,HGB,12\nS1,HGB,11\n",
       "/p/spec.yaml:10:29: AVAL gives 2 different values for one row "
       "[multiple_values_per_key, COLUMN-2] {\"identifier\":\"AVAL\",\"keys\":"
       "[{\"PARAMCD\":\"HGB\",\"USUBJID\":\"S1\"}],\"value_count\":2}\n"},
      // Two rows, though they agree: the key checks see both.
      {"rows whose key has a missing part stay apart", lab_spec(), "lb.csv",
       "USUBJID,PARAMCD,AVAL\nS1,,10\nS1,,10\n",
       "/p/spec.yaml:5:17: key column PARAMCD is missing in 2 of the rows [missing_key, OUTPUT-3] "
       "{\"column\":\"PARAMCD\",\"keys\":[{\"PARAMCD\":null,\"USUBJID\":\"S1\"},"
       "{\"PARAMCD\":null,\"USUBJID\":\"S1\"}],\"missing_count\":2}\n"
       "/p/spec.yaml:5:1: the output keys repeat in 1 of the rows [duplicate_key, OUTPUT-3] "
       "{\"duplicate_count\":1,\"keys\":[{\"PARAMCD\":null,\"USUBJID\":\"S1\"}]}\n"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    World world;
    world.add("spec.yaml", item.spec);
    world.add(item.file, item.text);
    EXPECT_EQ(grain_run_text(world), item.expected);
  }
}

}  // namespace
}  // namespace quelt
