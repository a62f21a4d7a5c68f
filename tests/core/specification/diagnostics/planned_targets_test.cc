/*
 * Resolves the output files named by a specification against an in-memory source, so no test
 * touches the disk. Each test fills the source's field and refusal tables, calls the resolver, and
 * checks both what came back and which texts the source was asked for. The recorded texts prove
 * the order of the walk and its early stop, which the returned value alone could not show. On
 * failure the multi-target call reports twice, in its return value and in the caller's slot, and
 * the tests compare both.
 */
#include "core/specification/diagnostics/planned_targets.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/json/json_value.h"
#include "core/resource/file_resolve_error.h"

namespace quelt {
namespace {

// A specification source with fixed output fields, whose resolver answers
// per field text and records the texts it was asked for.
class FakeTargetSource final : public OutputTargetSource {
 public:
  // Keyed by field name, "report" or "path" here; a key left out is a field the specification does
  // not write. The transparent comparator lets find take a string_view without building a string.
  std::map<std::string, OutputFileField, std::less<>> fields;
  // Keyed by the field's text rather than its name, because the resolver sees only the field; two
  // fields with one text would be refused alike.
  std::map<std::string, FileResolveError, std::less<>> refusals;
  std::vector<std::string> resolved_texts;

  void write(std::string key, std::string text) {
    fields[std::move(key)] = OutputFileField{"/p/spec.yaml", "/p/spec.yaml", std::move(text)};
  }

  std::optional<OutputFileField> locate_output_file_field(std::string_view key) const override {
    auto found = fields.find(key);
    if (found == fields.end()) return std::nullopt;
    return found->second;
  }
  // The text is recorded before the refusal is looked up, so a refused request still counts as
  // asked.
  std::expected<ResolvedTargetFile, FileResolveError> resolve_project_file_locked(
      const OutputFileField& field) override {
    resolved_texts.push_back(field.text);
    auto refused = refusals.find(field.text);
    if (refused != refusals.end()) return std::unexpected(refused->second);
    return ResolvedTargetFile{"/p/" + field.text, "/p/"};
  }
};

// Has to build the same two strings as the fake resolver: "out/dm.csv" gives "/p/out/dm.csv" and
// "/p/".
ResolvedOutputTarget resolved(const std::string& text) {
  return ResolvedOutputTarget{ResolvedTargetFile{"/p/" + text, "/p/"}, text};
}

// The context holds the text as the specification writes it, without the "/p/" prefix a resolved
// file gets.
Diagnostic missing_target_at(const char* spec_path, const char* text) {
  Diagnostic expected = new_diagnostic_at_path(DiagnosticKind::PublicationTargetMissing, spec_path);
  expected.with("path", json_string_value(text));
  return expected;
}

// The first flag selects the report and the second the path. With both set the report comes first,
// although the path sorts before it by name.
TEST(PlannedTargets, ResolvesFlaggedTargetsInOrder) {
  struct Case {
    PlannedTargetFlags flags;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {{false, false}, {}},
      {{false, true}, {"out/dm.csv"}},
      {{true, false}, {"out/dm.report.json"}},
      {{true, true}, {"out/dm.report.json", "out/dm.csv"}},
  };
  for (const Case& c : cases) {
    FakeTargetSource source;
    source.write("report", "out/dm.report.json");
    source.write("path", "out/dm.csv");
    std::optional<TargetDiagnostics> failure;
    auto targets = resolve_planned_targets(source, c.flags, failure);
    ASSERT_TRUE(targets.has_value());
    std::vector<ResolvedOutputTarget> expected;
    for (const std::string& text : c.texts) expected.push_back(resolved(text));
    EXPECT_EQ(*targets, expected);
    EXPECT_EQ(source.resolved_texts, c.texts);
    EXPECT_FALSE(failure.has_value());
  }
}

TEST(PlannedTargets, MissingReportFileIsReportedAtItsSpecPath) {
  FakeTargetSource source;
  source.write("report", "out/gone.json");
  source.refusals["out/gone.json"] = FileResolveError::of(FileResolveErrorKind::Missing);
  auto target = resolve_output_target(source, "report");
  ASSERT_FALSE(target.has_value());
  EXPECT_EQ(target.error(), TargetDiagnostics{missing_target_at("output.report", "out/gone.json")});
}

// The path is written and would resolve, yet nothing is asked for: the unwritten report ends the
// walk before it gets there.
TEST(PlannedTargets, UnwrittenFieldIsAnOutputRefusal) {
  FakeTargetSource source;
  source.write("path", "out/dm.csv");
  std::optional<TargetDiagnostics> failure;
  auto targets = resolve_planned_targets(source, {true, true}, failure);
  TargetDiagnostics expected{new_failure_diagnostic(FailureStep::Output, FailureCode::ResourcePath)};
  ASSERT_FALSE(targets.has_value());
  EXPECT_EQ(targets.error(), expected);
  EXPECT_EQ(failure, expected);
  EXPECT_TRUE(source.resolved_texts.empty());
}

// Only the first failing target is recorded: a failing report stops the walk
// before the path, and the failure replaces what the slot held.
TEST(PlannedTargets, FirstFailureStopsTheWalkAndReplacesTheSlot) {
  FakeTargetSource source;
  source.write("report", "out/gone.json");
  source.write("path", "out/dir");
  source.refusals["out/gone.json"] = FileResolveError::of(FileResolveErrorKind::Missing);
  source.refusals["out/dir"] = FileResolveError::of(FileResolveErrorKind::NotRegular);
  // The slot starts with a different diagnostic, so a call that left it alone or added to it would
  // fail the comparison below.
  std::optional<TargetDiagnostics> failure =
      TargetDiagnostics{new_failure_diagnostic(FailureStep::Output, FailureCode::Internal)};
  auto targets = resolve_planned_targets(source, {true, true}, failure);
  TargetDiagnostics expected{missing_target_at("output.report", "out/gone.json")};
  ASSERT_FALSE(targets.has_value());
  EXPECT_EQ(targets.error(), expected);
  EXPECT_EQ(failure, expected);
  EXPECT_EQ(source.resolved_texts, std::vector<std::string>{"out/gone.json"});
}

}  // namespace
}  // namespace quelt
