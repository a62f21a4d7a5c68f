// The activation section of a project run's report, over the fixture
// project's two functions: the entries as exact JSON, and the rules that
// tie a record to the project and to the activation's outcome.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "application/project_activation_observations/activation_entries.h"
#include "application/project_report/activation_report.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

// The fixture project for a run in R: f_bmi (four cases, two decimals),
// then f_flag (three cases).
class ActivationFixture {
 public:
  // Failures here are non-fatal because a constructor cannot use the fatal assertions.
  ActivationFixture() {
    auto opened = open_explicit_project_source(std::string(QUELT_FIXTURES) + "/project/project.yaml",
                                               HostLanguage::R);
    EXPECT_TRUE(opened.has_value());
    source_ = std::make_unique<ProjectSource>(*std::move(opened));
    for (const ProjectFunctionEntry& function : *source_->body.project_functions) {
      // The pointers refer to entries owned by source_, so a change made through function() is
      // seen through them as well. They hold as long as that list is not resized.
      activated_.push_back(&function);
    }
  }
  // Built on each call, so it reflects what a test has changed before asking for it.
  ActivationProject project() const { return ActivationProject{source_->body, activated_}; }
  ProjectFunctionEntry& function(std::size_t index) {
    return (*source_->body.project_functions)[index];
  }
  // Empties the list of activated functions alone; the project still holds its two functions.
  void activate_none() { activated_.clear(); }

  // Every function bound and every case passed with its expected result.
  ActivationObservations completed() const {
    // Bindings follow the function order, and cases follow functions, then tests. With four and
    // three tests, cases 0 to 3 belong to f_bmi and 4 to 6 to f_flag. The table below relies on
    // these positions.
    ActivationObservations record;
    record.lock = LockObservation::Verified;
    for (std::uint64_t at = 0; at < activated_.size(); ++at) {
      record.bindings.push_back({at, BindingOutcome::Bound});
      const std::vector<FunctionTestCase>& tests = activated_[at]->definition.tests;
      for (std::uint64_t test = 0; test < tests.size(); ++test) {
        // The actual value is the expected one, so every case passes whatever the function's
        // decimals are.
        record.cases.push_back({tests[test].result, at, test, true, CaseOutcome::Passed});
      }
    }
    return record;
  }

 private:
  std::unique_ptr<ProjectSource> source_;
  std::vector<const ProjectFunctionEntry*> activated_;
};

TEST(ActivationReport, EntriesAsExactJson) {
  const ActivationFixture fixture;
  const ActivationObservations record = fixture.completed();
  const auto section = check_project_activation_report(fixture.project(), record, ActivationCompleted{});
  ASSERT_TRUE(section.has_value()) << section.error().rule;
  const JsonObject& object = section->as_object();
  EXPECT_EQ(to_compact_json(*object.find("lock")), R"("verified")");
  const JsonArray& bindings = object.find("bindings")->as_array();
  ASSERT_EQ(bindings.size(), 2u);
  const std::string file = std::string(QUELT_FIXTURES) + "/project/functions/";
  // The call is the package and function name joined by two colons. The source path varies with
  // the fixture folder, so it is put together here.
  EXPECT_EQ(to_compact_json(bindings[1]),
            R"({"call":"quelt.fixtures::f_flag","function":"f_flag","outcome":"bound","source":")" +
                file + R"(f_flag.yaml"})");
  const JsonArray& tests = object.find("tests")->as_array();
  // Four cases of f_bmi and three of f_flag.
  ASSERT_EQ(tests.size(), 7u);
  const std::string first = to_compact_json(tests[0]);
  // The comparison stops before the source, whose path depends on the machine. Floats are written
  // as hexadecimal digits, so the check does not hang on how a decimal is rounded for print.
  EXPECT_EQ(first.substr(0, first.find(",\"source\"")),
            R"({"actual":{"float":"40383851eb851eb8"},"actual_retained":true,"args":{"weight":{"float":"4051800000000000"}},"call":"quelt.fixtures::f_bmi","case":"normal","comparison_decimals":2,"expected":{"float":"40383851eb851eb8"},"function":"f_bmi","invoked":true,"outcome":"passed")");

  // A call that failed before returning, for a function without an
  // implementation in the run's language.
  ActivationFixture other;
  // With no implementation there is no package to name, and the entry's call becomes an empty text
  // instead of an error.
  other.function(1).definition.implementations.clear();
  // Function 1, test 2 is the last case of f_flag. It was invoked but gave no value.
  const auto failed = write_activation_observation(
      other.project(), CaseObservation{std::nullopt, 1, 2, true, CaseOutcome::InvocationFailed});
  ASSERT_TRUE(failed.has_value());
  const JsonObject& entry = failed->as_object();
  EXPECT_EQ(to_compact_json(*entry.find("actual")), "null");
  EXPECT_EQ(to_compact_json(*entry.find("actual_retained")), "false");
  EXPECT_EQ(to_compact_json(*entry.find("call")), R"("")");
  EXPECT_EQ(to_compact_json(*entry.find("comparison_decimals")), "4");
  // A missing expected value is written as an object, which keeps it apart from the plain null
  // used above for an actual value that was not retained.
  EXPECT_EQ(to_compact_json(*entry.find("expected")), R"({"missing":null})");
}

TEST(ActivationReport, RecordsAgainstTheProjectAndTheOutcome) {
  struct Case {
    const char* what;
    std::function<void(ActivationFixture&, ActivationObservations&, ActivationOutcome&)> change;
    // The sections check the record against the project; the report also checks it against the
    // outcome. A record refused by the sections is refused by the report too in each row below.
    bool sections;  // whether the sections alone accept the record
    bool report;    // whether the report accepts it with the outcome
  };
  const auto interrupted_second_case = [](ActivationFixture&, ActivationObservations& record,
                                          ActivationOutcome& outcome) {
    // Two passed or interrupted cases are a proper beginning of the list, so the sections accept
    // them. A completed activation needs all seven cases, so the report does not.
    record.cases.resize(2);
    record.cases[1].outcome = CaseOutcome::Interrupted;
    record.cases[1].actual.reset();
    outcome = ActivationCompleted{};
  };
  const Case cases[] = {
      {"completed", [](auto&, auto&, auto&) {}, true, true},
      {"no function activated",
       [](ActivationFixture& fixture, ActivationObservations& record, ActivationOutcome&) {
         // Both the activated list and the record are emptied. Clearing one alone would leave them
         // out of step.
         fixture.activate_none();
         record = {};
       },
       true, true},
      {"the second binding names function 0",
       [](auto&, ActivationObservations& record, auto&) { record.bindings[1].function = 0; },
       false, false},
      {"tests stop at an interrupted case", interrupted_second_case, true, false},
      {"tests out of order",
       [](auto&, ActivationObservations& record, auto&) { std::swap(record.cases[0], record.cases[1]); },
       false, false},
      {"1.00004 against 1.0 at 4 decimals",
       [](ActivationFixture& fixture, ActivationObservations& record, auto&) {
         // Rounded to 4 decimals 1.00004 is 1.0000, equal to the expected value, so the passed
         // outcome holds. At 5 decimals, in the next row, it stays 1.00004 and differs; the
         // sections still accept it, and the report refuses.
         fixture.function(0).definition.comparison_decimals = 4;
         fixture.function(0).definition.tests[0].result = 1.0;
         record.cases[0].actual = 1.00004;
       },
       true, true},
      {"1.00004 against 1.0 at 5 decimals",
       [](ActivationFixture& fixture, ActivationObservations& record, auto&) {
         fixture.function(0).definition.comparison_decimals = 5;
         fixture.function(0).definition.tests[0].result = 1.0;
         record.cases[0].actual = 1.00004;
       },
       true, false},
      {"a listed mismatch with another actual",
       [](auto&, ActivationObservations& record, ActivationOutcome& outcome) {
         // Case 4 is the first test of f_flag, which the failure names as function 1, test 0. The
         // record holds 5 while the failure lists 6, so the two do not describe the same call.
         record.cases[4].outcome = CaseOutcome::ResultMismatch;
         record.cases[4].actual = std::int64_t{5};
         outcome = ActivationFailure{activation_failure::CasesFailed{
             {case_failure::ResultMismatch{std::int64_t{6}, std::int64_t{0}, 1, 0}}}};
       },
       true, false},
      {"a listed mismatch as recorded",
       [](auto&, ActivationObservations& record, ActivationOutcome& outcome) {
         // The same mismatch with 5 on both sides, which the report accepts.
         record.cases[4].outcome = CaseOutcome::ResultMismatch;
         record.cases[4].actual = std::int64_t{5};
         outcome = ActivationFailure{activation_failure::CasesFailed{
             {case_failure::ResultMismatch{std::int64_t{5}, std::int64_t{0}, 1, 0}}}};
       },
       true, true},
      {"bindings rejected, the last attempted",
       [](auto&, ActivationObservations& record, ActivationOutcome& outcome) {
         // The cases are cleared because no test belongs to an activation whose bindings were
         // rejected.
         record.cases.clear();
         record.bindings[0].outcome = BindingOutcome::Rejected;
         // An attempted binding has no final result. The failure lists function 0 alone, so
         // function 1 is left unexplained and the report refuses; in the next row it stays bound
         // and the report accepts.
         record.bindings[1].outcome = BindingOutcome::Attempted;
         outcome = ActivationFailure{activation_failure::BindingsRejected{{RejectedBinding{nullptr, 0}}}};
       },
       true, false},
      {"bindings rejected as listed",
       [](auto&, ActivationObservations& record, ActivationOutcome& outcome) {
         record.cases.clear();
         record.bindings[0].outcome = BindingOutcome::Rejected;
         outcome = ActivationFailure{activation_failure::BindingsRejected{{RejectedBinding{nullptr, 0}}}};
       },
       true, true},
      {"the lock rejected",
       [](auto&, ActivationObservations& record, ActivationOutcome& outcome) {
         // The reset drops bindings and cases as well: with the lock rejected, the accepted record
         // holds neither.
         record = {};
         record.lock = LockObservation::Failed;
         outcome = ActivationFailure{activation_failure::LockRejected{nullptr}};
       },
       true, true},
      {"tests before a binding",
       [](auto&, ActivationObservations& record, auto&) { record.bindings.pop_back(); }, false, false},
      {"a renamed function",
       [](ActivationFixture& fixture, auto&, auto&) {
         // The record refers to functions by index and is untouched here, so the refusal comes
         // from the project's side, where the definition's name was changed.
         fixture.function(1).definition.name.text = "f_other";
       },
       false, false},
  };
  for (const Case& example : cases) {
    SCOPED_TRACE(example.what);
    // A new fixture for each row, since several changes edit the project itself.
    ActivationFixture fixture;
    // Taken before the change runs, so a row that edits an expected result must also set the
    // actual value it wants.
    ActivationObservations record = fixture.completed();
    ActivationOutcome outcome = ActivationCompleted{};
    example.change(fixture, record, outcome);
    EXPECT_EQ(activation_report_sections(fixture.project(), record).has_value(), example.sections);
    const auto report = check_project_activation_report(fixture.project(), record, outcome);
    // On a refusal the message names the rule that was broken.
    EXPECT_EQ(report.has_value(), example.report) << (report ? "" : report.error().rule);
  }

  // Nothing activated and an empty record still give a full section: all three keys are present,
  // with empty lists and the lock as not requested.
  ActivationFixture empty;
  empty.activate_none();
  EXPECT_EQ(to_compact_json(project_activation_report(empty.project(), {}, ActivationNotRequested{})),
            R"({"bindings":[],"lock":"not_requested","tests":[]})");
}

}  // namespace
}  // namespace quelt
