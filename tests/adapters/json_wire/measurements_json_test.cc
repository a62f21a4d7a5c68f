/*
 * Checks the JSON document written from an ApplicationMeasurements record: its exact keys, their
 * order, how absent values appear, and when it says "admitted". Tests fill the record through a
 * LockedMeasurements in its own scope, then write it through a second one, so the first has to be
 * gone before the text is made. Python reads one document back as an independent check on key
 * order and large integers. The last test covers a holder that leaves by an exception.
 */
#include "adapters/json_wire/measurements_json.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "adapters/json_wire/exact_json.h"
#include "core/application_measurements/application_measurements.h"
#include "core/json/json_value.h"
#include "support/python_oracle.h"

namespace quelt {
namespace {

// Takes its own lock on the record, so a caller must have released its LockedMeasurements first;
// the inner blocks in the tests are there for that.
std::string measurements_text(ApplicationMeasurements& measurements) {
  const LockedMeasurements locked(measurements);
  return write_canonical_json_text(write_application_measurements_json(locked));
}

// Fixed text that ends with a comma so it can be spliced between two keys. The pieces are raw
// strings joined by the compiler, so the line breaks here are not in the text.
constexpr char kClockAndTypes[] =
    R"("clock":{"origin":"owner-local monotonic origin immediately before original application )"
    R"(entry","provider":"std::chrono::steady_clock","unit":"nanoseconds"},)";
// The last key of the document, so this piece has no trailing comma and the closing brace is added
// where it is used.
constexpr char kTypes[] =
    R"("types":{"function_counts":"uint64 actual calls","offsets":"uint64 nanoseconds since )"
    R"(owner origin","resource_counts":"std::size_t; required null preserves original )"
    R"(overflow/absence"})";

TEST(MeasurementsJson, ARecordJustCreated) {
  ApplicationMeasurements measurements;
  // A fresh record already has its full set of keys: what has not happened yet is null, false, 0
  // or an empty list, and no key is left out.
  EXPECT_EQ(measurements_text(measurements),
            std::string(R"({"admitted":false,"build_accepted":null,"classified_refusals":[],)") +
                kClockAndTypes +
                R"("function_calls":[],"original_execution_finished":false,"partitions":null,)"
                R"("plan":null,"protocol":"application-measurements/1","refusal":null,)"
                R"("save_attempts":0,"saves":[],"stages":[],)" +
                kTypes + "}");
}

TEST(MeasurementsJson, RecordsInKeyOrderWithNullsKept) {
  ApplicationMeasurements measurements;
  {
    // The lock lives until the end of this block, and the record reference must not be used after
    // it.
    LockedMeasurements locked(measurements);
    MeasurementRecord& record = locked.record();
    record.stages.push_back({"preparation", 5, 9, "succeeded"});
    // A stage that was entered and not completed: the two empty values are written as null, not
    // left out.
    record.stages.push_back({"input", 10, std::nullopt, std::nullopt});
    record.saves.push_back({1, 20, std::nullopt, std::nullopt});
    record.save_attempts = 1;
    record.classified_refusals.push_back({"input", "rows", 10'000'000, std::nullopt});
    // The array is indexed by stage, and the last value puts the stage in the output. Verification
    // is set first here and still comes out after activation, because the order follows the index.
    // The count is the largest unsigned 64-bit value.
    record.function_calls[static_cast<std::size_t>(FunctionCallStage::Verification)] = {
        18'446'744'073'709'551'615U, 1, 0, true};
    // Its counts are all zero and it is still written, since the flag decides and not the numbers;
    // a stage without the flag does not appear.
    record.function_calls[static_cast<std::size_t>(FunctionCallStage::Activation)] = {0, 0, 0,
                                                                                      true};
    record.plan = "compiled";
    // The output shows which value is which: 2 is "keys", the empty one is "rows" and 3 is
    // "count".
    record.partitions = PartitionMeasurement{"consecutive", 2, std::nullopt, 3};
  }
  const std::string text = measurements_text(measurements);
  EXPECT_NE(text.find(R"("classified_refusals":[{"limit":10000000,"phase":"input","required":null,)"
                      R"("resource":"rows"}],"clock")"),
            std::string::npos);
  EXPECT_NE(text.find(R"("function_calls":[{"entered":0,"failed":0,"stage":"activation",)"
                      R"("succeeded":0},{"entered":18446744073709551615,"failed":0,)"
                      R"("stage":"verification","succeeded":1}])"),
            std::string::npos);
  EXPECT_NE(text.find(R"("partitions":{"count":3,"keys":2,"rows":null,"strategy":"consecutive"},)"
                      R"("plan":"compiled")"),
            std::string::npos);
  EXPECT_NE(text.find(R"("save_attempts":1,"saves":[{"attempt":1,"completed_ns":null,)"
                      R"("entered_ns":20,"outcome":null}],"stages":[{"completed_ns":9,)"
                      R"("entered_ns":5,"outcome":"succeeded","phase":"preparation"},)"
                      R"({"completed_ns":null,"entered_ns":10,"outcome":null,"phase":"input"}])"),
            std::string::npos);

  // Python reads the same document, integers above 2^53 exactly and every
  // object's keys in ascending order.
  const std::optional<std::string> checked = testing::run_python(R"(import json, sys
doc = json.load(open(sys.argv[1]))
def sorted_keys(v):
    if isinstance(v, dict):
        return list(v) == sorted(v) and all(sorted_keys(x) for x in v.values())
    if isinstance(v, list):
        return all(sorted_keys(x) for x in v)
    return True
print(sorted_keys(doc), doc['function_calls'][1]['entered'], len(doc))
)",
                                                                 text);
  // An empty result means the script gave no output to compare, so the test stops before reading
  // it.
  ASSERT_TRUE(checked.has_value());
  // A Python dict keeps the order of the text, so True means the keys were written in ascending
  // order. Entry 1 of function_calls is verification, with its count intact, and 14 is the number
  // of top-level keys.
  EXPECT_EQ(*checked, "True 18446744073709551615 14\n");
}

TEST(MeasurementsJson, AdmittedOnlyWhenEveryConditionHolds) {
  // The state that is admitted; each case below then alters at most one thing, so a false result
  // points at one condition.
  const auto finished = [](MeasurementRecord& record) {
    record.original_execution_finished = true;
    // A refused build is enough: what counts is that the result was recorded, and the case that
    // resets it is not admitted.
    record.build_accepted = false;
  };
  const struct {
    const char* name;
    void (*change)(MeasurementRecord&);
    bool admitted;
  } cases[] = {
      {"finished, build refused, no saves", [](MeasurementRecord&) {}, true},
      {"a completed save",
       [](MeasurementRecord& r) {
         // The outcome is "failed", but the save has a completion time, so it is closed and does
         // not block admission.
         r.saves.push_back({1, 1, 2, "failed"});
       },
       true},
      {"an open save",
       [](MeasurementRecord& r) {
         // No completion time, so the save still counts as running.
         r.saves.push_back({1, 1, std::nullopt, {}});
       },
       false},
      {"a refusal", [](MeasurementRecord& r) { r.refusal = "stage_entry_unavailable"; }, false},
      {"build not recorded", [](MeasurementRecord& r) { r.build_accepted.reset(); }, false},
      {"execution unfinished", [](MeasurementRecord& r) { r.original_execution_finished = false; },
       false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ApplicationMeasurements measurements;
    {
      LockedMeasurements locked(measurements);
      // The baseline has to come before the change, or it would overwrite the cases that undo one
      // of its two fields.
      finished(locked.record());
      test.change(locked.record());
    }
    const std::string text = measurements_text(measurements);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It works because "admitted" sorts before the other keys.
    EXPECT_EQ(text.rfind(test.admitted ? R"({"admitted":true,)" : R"({"admitted":false,)", 0), 0U);
  }
}

TEST(MeasurementsJson, AHolderUnwindingPoisonsTheRecord) {
  ApplicationMeasurements measurements;
  try {
    // Destroyed while the exception passes through, and that is what marks the record; a normal
    // end of scope in the other tests leads to no such check.
    const LockedMeasurements locked(measurements);
    throw std::runtime_error("stage failed");
  } catch (const std::runtime_error&) {
  }
  // The mark does not lock the record away: the write below takes it again and gets a document,
  // one that is not admitted.
  EXPECT_TRUE(measurements.poisoned);
  // The record is taken over and written as it stands.
  EXPECT_EQ(measurements_text(measurements).rfind(R"({"admitted":false,)", 0), 0U);
}

}  // namespace
}  // namespace quelt
