// The run start's activation: a specification that calls project functions
// has the functions it calls (and only those) verified, bound and tested
// through the host port before its data is read, and its rows call them by
// slot; a failed activation is the run's failure in the function files, an
// interrupted one cancels the run, and no host port refuses the run.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "facade/runs/checks.h"
#include "facade/projects/saves.h"
#include "facade/runs/specification_runs.h"
#include "support/fake_host_port.h"
#include "support/fixture_project.h"
#include "support/python_oracle.h"

namespace quelt {
namespace {

using testing::FixtureEdit;
using testing::FixtureProject;

// A third function file, listed after the two of the fixture project: its
// position among the project's functions is 2.
constexpr const char* kHalf =
    "quelt: '1.0'\ntype: function\nname: f_half\ndescription: Half of a number.\n"
    "params:\n  - {name: x, type: float, required: true}\n"
    "returns: float\ncomparison_decimals: 2\n"
    "implementations:\n  r: quelt.fixtures::f_half\n"
    "tests:\n"
    "  - id: normal\n    covers: [normal, numeric-comparison]\n    args: {x: 3.0}\n"
    "    result: 1.5\n"
    "  - id: boundary\n    covers: [boundary]\n    args: {x: 0.0}\n    result: 0.0\n"
    "  - id: missing-x\n    covers: ['short-circuit-missing:x']\n    args: {x: null}\n"
    "    result: null\n";

// Columns call f_half before f_bmi, so their slots (1 and 0, by ascending
// position) differ from the order the calls are met in.
constexpr const char* kSpec =
    "quelt: '1.0'\ntype: spec\nmodel: SDTM\ndomain: VS\nkeys: [USUBJID]\n"
    "input: {raw: raw.csv}\n"
    "columns:\n"
    "  - {name: USUBJID, type: str, label: Subject, derivation: raw.USUBJID}\n"
    "  - {name: WEIGHT, type: float, label: Weight, derivation: raw.WEIGHT}\n"
    "  - {name: HEIGHT, type: float, label: Height, derivation: raw.HEIGHT}\n"
    "  - name: HALF\n    type: float\n    label: Half weight\n"
    "    derivation: {function: {name: f_half, args: {x: WEIGHT}}}\n"
    "  - name: BMI\n    type: float\n    label: Body mass index\n"
    "    derivation: {function: {name: f_bmi, args: {weight: WEIGHT, height: HEIGHT}}}\n"
    "output: {path: vs.csv, decimals: 2, columns: [USUBJID, HALF, BMI]}\n";

class ActivatedRun : public ::testing::Test {
 protected:
  ActivatedRun()
      : project_({{"functions/f_half.yaml", "", kHalf},
                  {"project.yaml", "functions/f_flag.yaml]",
                   "functions/f_flag.yaml, functions/f_half.yaml]"}}) {
    write("spec.yaml", kSpec);
    write("raw.csv", "USUBJID,WEIGHT,HEIGHT\nS1,70,1.75\nS2,80,2\nS3,,1.6\n");
    host_ = std::make_shared<testing::ScriptedHost>();
    // The bound function by its parameters: f_bmi has weight and height,
    // f_half has x.
    host_->answer = [this](HostBinding, std::span<const HostArgument> arguments) -> HostInvocation {
      const auto number = [](const HostArgument& argument) {
        return std::get<double>(argument.value);
      };
      if (arguments.size() == 2) {
        const double height = number(arguments[1]);
        return OwnedCell(number(arguments[0]) / (height * height));
      }
      if (number(arguments[0]) == refused_weight_) return testing::raised_failure("refused");
      return OwnedCell(number(arguments[0]) / half_divisor_);
    };
  }

  void write(const std::string& name, const std::string& text) {
    std::ofstream out(project_.path(name), std::ios::binary);
    out << text;
  }

  std::expected<RunOutcome, Failure> run(bool with_port = true) {
    CallHostContext settings;
    settings.host_name = "r";
    settings.host_language = HostLanguage::R;
    if (with_port) settings.host_port = host_;
    SpecificationRequest request;
    request.specification_path = project_.path("spec.yaml");
    request.project_path = project_.path("project.yaml");
    request.host = build_host_context(settings);
    return run_specification(request);
  }

  FixtureProject project_;
  std::shared_ptr<testing::ScriptedHost> host_;
  double half_divisor_ = 2.0;
  // The weight whose f_half call the host refuses.
  double refused_weight_ = -1.0;
};

std::vector<std::string> conditions(const RunOutcome& outcome) {
  std::vector<std::string> found;
  for (const Diagnostic& diagnostic : outcome.diagnostics) {
    found.push_back(std::string(diagnostic_catalogue_entry(diagnostic).condition) + " " +
                    (diagnostic.spec_paths.empty() ? "-" : diagnostic.spec_paths.front()));
  }
  return found;
}

TEST_F(ActivatedRun, TheCalledFunctionsAreActivatedBeforeTheRowsCallThemBySlot) {
  auto outcome = run();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  ASSERT_EQ(run_status(*outcome), RunStatus::Succeeded) << ::testing::PrintToString(conditions(*outcome));

  // f_flag is not called: never verified, bound nor tested. The two cases
  // of each function that reach the host run before the three rows.
  const std::vector<std::string> activation(host_->log.begin(), host_->log.begin() + 7);
  EXPECT_EQ(activation,
            (std::vector<std::string>{
                "lock f_bmi=quelt.fixtures::f_bmi f_half=quelt.fixtures::f_half",
                "bind f_bmi", "bind f_half", "invoke", "invoke", "invoke", "invoke"}));
  // S3's weight is missing: neither function is invoked for it.
  EXPECT_EQ(host_->log.size(), 7u + 4u);

  auto written = save_run(*outcome, new_cancellation_token());
  ASSERT_TRUE(written.has_value()) << written.error().message;
  std::ifstream in(project_.path("vs.csv"), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(testing::run_python("import csv, sys\n"
                                "for r in csv.reader(open(sys.argv[1], newline='')):\n"
                                "    print('|'.join(r))\n",
                                text),
            "USUBJID|HALF|BMI\nS1|35.00|22.86\nS2|40.00|20.00\nS3||\n");
}

TEST_F(ActivatedRun, AFailedCaseIsTheRunsFailureAtItsFunctionFile) {
  half_divisor_ = 3.0;  // 3.0 gives 1.0, not 1.5
  auto outcome = run();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(run_status(*outcome), RunStatus::Failed);
  ASSERT_FALSE(outcome->diagnostics.empty());
  EXPECT_EQ(diagnostic_catalogue_entry(outcome->diagnostics.front()).condition,
            "function_conformance_failed")
      << ::testing::PrintToString(conditions(*outcome));
  // The rows never ran: no invocation after the cases.
  EXPECT_EQ(std::count(host_->log.begin(), host_->log.end(), "invoke"), 4);
}

// A row's failed call is reported with what activation recorded of its
// function: the callable the host bound it to.
TEST_F(ActivatedRun, AFailedRowCallNamesTheCallableItsFunctionWasBoundTo) {
  refused_weight_ = 80.0;
  auto outcome = run();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(run_status(*outcome), RunStatus::Failed);
  ASSERT_EQ(outcome->diagnostics.size(), 1u) << ::testing::PrintToString(conditions(*outcome));
  const Diagnostic& failed = outcome->diagnostics.front();
  EXPECT_EQ(failed.code, DiagnosticKind::RuntimeFunctionCallFailed);
  const auto text_of = [&](std::string_view key) {
    const JsonValue* value = failed.context.find(key);
    return value != nullptr && value->is_string() ? value->as_string() : std::string();
  };
  EXPECT_EQ(text_of("function"), "f_half");
  EXPECT_EQ(text_of("call"), "quelt.fixtures::f_half");
  EXPECT_NE(text_of("reason").find("refused"), std::string::npos) << text_of("reason");
}

TEST_F(ActivatedRun, AnInterruptedBindingCancelsAndNoPortRefusesTheRun) {
  host_->bindings.push_back(std::unexpected(testing::raised_failure("interrupt", true)));
  auto cancelled = run();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_NE(cancelled.error().message.find("operation cancelled"), std::string::npos)
      << cancelled.error().message;

  host_->log.clear();
  auto refused = run(false);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(run_status(*refused), RunStatus::Failed);
  ASSERT_EQ(refused->diagnostics.size(), 1u);
  EXPECT_EQ(refused->diagnostics[0].code, DiagnosticKind::ApplicationUnsupported);
  EXPECT_TRUE(host_->log.empty());
}

}  // namespace
}  // namespace quelt
