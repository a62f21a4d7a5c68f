/*
 * Builds preparation failures by hand, hands them to the converters that turn them into
 * diagnostics, and compares each resulting context as exact JSON text. The first tests go through
 * document read failures, inheritance faults, depth limits and front-end errors, mostly in tables
 * of failure and expected text. Later ones validate a real document against a bundle so that its
 * findings can be placed in it, and expand row problems in order. The last one prepares a fixture
 * project with one edited line and follows the refusal from the incomplete project to its message.
 */
#include "adapters/project_source/document_capture_diagnostics.h"

#include <gtest/gtest.h>

#include <memory>

#include "adapters/project_source/reader_member_loader.h"
#include "core/ast/spec_error.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"
#include "core/json/json_value.h"
#include "core/schema/bundle.h"
#include "core/schema/versioned_layer.h"
#include "core/specification/finding_cause.h"
#include "core/specification/plan_error.h"
#include "support/fixture_project.h"
#include "support/layer_set.h"
#include "support/validation_fixture.h"

namespace quelt {
namespace {

// Shows the context alone: a diagnostic's code, spec paths and message are not in this text, so
// tests that care about them check them separately. The comparison is of text, not of parsed JSON,
// so a new expectation has to list its keys in the alphabetical order the present ones have, such
// as actual, code, limit.
std::string context_of(const Diagnostic& diagnostic) {
  return to_compact_json(JsonValue::object(diagnostic.context));
}

TEST(ProjectPreparationDiagnostics, DocumentFailuresByKind) {
  // Expects exactly one diagnostic per failure. The size check does not stop the test, so the
  // empty case is handled before front() is called; the empty string it returns then fails the
  // comparison as well, since no expected context is empty.
  const auto single = [](DocumentReadError failure) {
    std::vector<Diagnostic> diagnostics = project_preparation_error_diagnostics(failure);
    EXPECT_EQ(diagnostics.size(), 1u);
    return diagnostics.empty() ? std::string() : context_of(diagnostics.front());
  };
  // The limit's three values are the resource, the bound and the depth reached, so 64 and 65 come
  // out as limit 64 and actual 65. With no position given, the context leaves out the path too,
  // although the failure carries "f.yaml".
  EXPECT_EQ(
      single(DocumentReadError{DocumentReadError::Yaml{
          "f.yaml", YamlDecodeFailure{YamlDecodeFailure::Limit{{"yaml_depth", 64, 65}}}}}),
      R"({"actual":65,"code":"resource_limit","limit":64,"phase":"yaml_decode","resource":"yaml_depth","step":"capture"})");
  // Where the reader knows the node that went too deep, the refusal is placed there.
  EXPECT_EQ(
      single(DocumentReadError{DocumentReadError::Yaml{
          "f.yaml", YamlDecodeFailure{YamlDecodeFailure::Limit{{"yaml_depth", 64, 65}, YamlPosition{70, 3, 68}}}}}),
      R"({"actual":65,"code":"resource_limit","column":68,"limit":64,"line":3,"path":"f.yaml","phase":"yaml_decode","resource":"yaml_depth","step":"capture"})");
  // A malformed document without a position gives only the code and the step; the file name it
  // carries does not reach the context.
  EXPECT_EQ(single(DocumentReadError{DocumentReadError::Yaml{
                "f.yaml", YamlDecodeFailure{YamlDecodeFailure::Malformed{}}}}),
            R"({"code":"yaml_decode","step":"capture"})");
  EXPECT_EQ(single(DocumentReadError{DocumentReadError::Yaml{
                "f.yaml", YamlDecodeFailure{YamlDecodeFailure::NonAscii{{3, 1, 4}}}}}),
            R"({"column":4,"line":1,"path":"f.yaml"})");
  // The normalised document nests too deep: the limit in the caller's step.
  EXPECT_EQ(
      single(DocumentReadError{DocumentReadError::Validation{
          VersionedLayerAdmission{AdmissionFailure{AdmissionFailureKind::TooDeep, 64}}}}),
      R"({"code":"resource_limit","limit":64,"phase":"normalized_document","resource":"yaml_depth","step":"capture"})");
  // A validation failure without a depth limit.
  EXPECT_EQ(single(DocumentReadError{
                DocumentReadError::Validation{VersionedLayerInvalid{UnusableRoot{}}}}),
            R"({"code":"normalization","step":"capture"})");
  // The same failure put to the limit converter directly: it has no limit to report, and the
  // caller above falls back to the "normalization" code. std::get throws when the result holds
  // another alternative, so a wrongly reported limit fails the test too.
  EXPECT_EQ(std::get<NoValidationDiagnostic>(validation_limit_diagnostic(
                VersionedLayerInvalid{UnusableRoot{}}, FailureStep::Capture)),
            NoValidationDiagnostic{true});
}

// The inheritance, semantic depth and front-end converters, each failure
// with the step, code and context it is reported with.
TEST(ProjectPreparationDiagnostics, InheritanceSemanticDepthAndFrontEndFailures) {
  const auto one = [](const std::vector<Diagnostic>& diagnostics) {
    EXPECT_EQ(diagnostics.size(), 1u);
    return diagnostics.empty() ? std::string() : context_of(diagnostics.front());
  };
  // These two limits have the same type and differ in what was exceeded, which selects the
  // reported resource: regex_size here, semantic_depth for the nesting below. Both are used again
  // for the front-end errors further down, where the same values are reported under another code.
  const violation::Limit regex_size{{}, RegexLimit::Size, 1'000};
  const violation::Limit nesting{{}, NestingDepth{}, 128};
  // This failure holds the bound but not the depth reached, so the contexts made from it have a
  // limit of 64 and no "actual".
  const AdmissionFailure too_deep{AdmissionFailureKind::TooDeep, 64};
  const Diagnostic finding = new_diagnostic_at_path(DiagnosticKind::ResourceMissing, "x");
  struct Case {
    const char* what;
    PreparationFault fault;
    const char* expected;
  };
  // The step depends on the kind of fault: a resolution failure reports "prepare", a parent layer
  // that fails "inheritance", and the nesting limit "capture". The two null pointers in the
  // LayerNormalization rows stand where the parent's document and bundle would be; without them
  // findings cannot be placed, and a single diagnostic_context refusal takes their place.
  const Case cases[] = {
      {"a derivation nested too deep",
       preparation_fault::Resolution{resolution_failure::Expression{nesting, 0}},
       R"({"code":"resource_limit","limit":128,"phase":"inheritance_derivation",)"
       R"("resource":"semantic_depth","step":"prepare"})"},
      {"a derivation's pattern too large",
       preparation_fault::Resolution{resolution_failure::Expression{regex_size, 0}},
       R"({"code":"resource_limit","limit":1000,"phase":"inheritance_derivation_regex",)"
       R"("resource":"regex_size","step":"prepare"})"},
      {"a resolved document nested too deep",
       preparation_fault::Resolution{resolution_failure::Document{too_deep}},
       R"({"code":"resource_limit","limit":64,"phase":"normalized_document",)"
       R"("resource":"yaml_depth","step":"prepare"})"},
      {"a rewritten document not admitted for another reason",
       preparation_fault::Composition{composition_fault::RewrittenAdmission{
           AdmissionFailure{AdmissionFailureKind::RootOutOfRange, std::nullopt}}},
       R"({"code":"dependencies","step":"capture"})"},
      {"a parent that does not normalise",
       preparation_fault::Composition{composition_fault::LayerNormalization{
           1, VersionedLayerInvalid{UnusableRoot{}}, "base.yaml", nullptr, nullptr}},
       R"({"code":"normalization","step":"inheritance"})"},
      {"a parent whose findings are not placed here",
       preparation_fault::Composition{
           composition_fault::LayerNormalization{1, VersionedLayerFindings{}, "base.yaml", nullptr,
                                                 nullptr}},
       R"({"code":"diagnostic_context","step":"inheritance"})"},
      {"the preparation nesting limit",
       preparation_fault::Nesting{LimitExceeded{"preparation_nesting", 64, 65}},
       R"({"actual":65,"code":"resource_limit","limit":64,"phase":"capture",)"
       R"("resource":"preparation_nesting","step":"capture"})"},
      {"a composed specification without findings", preparation_fault::Validation{},
       R"({"code":"dependencies","step":"capture"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(one(inheritance_preparation_diagnostics(c.fault)), c.expected);
  }
  // Findings are reported as they are.
  EXPECT_EQ(inheritance_preparation_diagnostics(preparation_fault::CopyEntries{0, {finding}}),
            std::vector<Diagnostic>{finding});

  // Type nesting and validation nesting share the limit 128, the resource and the step, so only
  // the phase tells them apart: "type" here, "validation" in the next check. A failure that is no
  // depth limit falls back to "validation_policy".
  EXPECT_EQ(context_of(semantic_depth_diagnostic(VersionedLayerInvalid{
                TypeExpressionError{TypeExpressionErrorKind::NestedTooDeeply, 128}})),
            R"({"code":"resource_limit","limit":128,"phase":"type","resource":"semantic_depth",)"
            R"("step":"capture"})");
  EXPECT_EQ(context_of(semantic_depth_diagnostic(VersionedLayerInvalid{validation_depth_failure()})),
            R"({"code":"resource_limit","limit":128,"phase":"validation",)"
            R"("resource":"semantic_depth","step":"capture"})");
  EXPECT_EQ(context_of(semantic_depth_diagnostic(VersionedLayerInvalid{UnusableRoot{}})),
            R"({"code":"validation_policy","step":"capture"})");

  // The limit's numbers go into the context, 16 as limit and 17 as actual, while the column path
  // goes to spec_paths. That is why the path is checked on its own below.
  const Diagnostic compile_limit = front_end_failure_diagnostic(
      SpecError(LimitError{"window_order", 16, 17, std::string("columns.A.derivation")}));
  EXPECT_EQ(context_of(compile_limit),
            R"({"actual":17,"code":"compiler_limit","limit":16,"resource":"window_order",)"
            R"("step":"prepare"})");
  EXPECT_EQ(compile_limit.spec_paths, std::vector<std::string>{"columns.A.derivation"});
  // The nesting limit that inheritance reports as resource_limit with a phase comes out here as
  // numeric_policy without one, but still with its limit and resource.
  const Diagnostic too_deep_expression = front_end_failure_diagnostic(
      SpecError(spec_error::ExpressionPolicy{nesting, "columns.B.derivation"}));
  EXPECT_EQ(context_of(too_deep_expression),
            R"({"code":"numeric_policy","limit":128,"resource":"semantic_depth","step":"prepare"})");
  EXPECT_EQ(too_deep_expression.spec_paths, std::vector<std::string>{"columns.B.derivation"});
  // For a pattern's size the front end keeps only the code: neither the bound of 1000 nor the
  // resource is in the context, unlike the nesting limit above.
  EXPECT_EQ(context_of(front_end_failure_diagnostic(
                SpecError(spec_error::ExpressionPolicy{regex_size, "columns.B.derivation"}))),
            R"({"code":"numeric_policy","step":"prepare"})");
  EXPECT_EQ(context_of(front_end_failure_diagnostic(SpecError(spec_error::Unsupported{}))),
            R"({"code":"internal","step":"prepare"})");
  EXPECT_EQ(context_of(front_end_failure_diagnostic(spec_refusal())),
            R"({"code":"numeric_policy","step":"prepare"})");
}

// A parent document at hand: its findings placed in it with the caller's
// context; a context that clashes with a finding's own keys, or a failure
// other than findings, as the refusals and limits of the document alone.
TEST(ProjectPreparationDiagnostics, InheritanceValidationPlacesFindingsInTheDocument) {
  const auto bundle = testing::load_validation_bundle("chain");
  ASSERT_TRUE(bundle);
  // Leaves out four required fields: domain, the path of input dm, and the name and type of the
  // only column. Its label and its row give no findings, so the expected list below has exactly
  // these four entries.
  const Document document =
      testing::yaml_document("{columns: [{label: x}], input: {dm: {}}, rows: [{id: r}]}");
  // Validation must fail here, because error() may be read only when the result holds no value.
  // The next check makes sure the failure consists of findings; the table below relies on that
  // when it reuses it with a clashing context.
  auto validated = validate_against_layer(*bundle, document);
  ASSERT_FALSE(validated);
  const VersionedLayerFailure failure = validated.error();
  ASSERT_TRUE(std::holds_alternative<VersionedLayerFindings>(failure));

  // This pair is merged into the context of each placed finding, where it shows up as "source"
  // beside the finding's own class and field.
  const std::vector<NamedText> member = {{"source", "parents/base.yaml"}};
  const std::vector<Diagnostic> placed =
      inheritance_validation_diagnostics(*bundle, document, failure, member);
  std::vector<std::string> shown;
  for (const Diagnostic& diagnostic : placed) {
    EXPECT_EQ(diagnostic.code, DiagnosticKind::SchemaMissingRequiredField);
    ASSERT_EQ(diagnostic.spec_paths.size(), 1u);
    shown.push_back(diagnostic.spec_paths.front() + " " + context_of(diagnostic));
  }
  // The order is part of the expectation: domain, then the input, then the column's name before
  // its type. A change in the order of validation fails this check even if the same findings are
  // reported.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       R"(domain {"class":"root_class","field":"domain","source":"parents/base.yaml"})",
                       R"(input.dm.path {"class":"input_class","field":"path","source":"parents/base.yaml"})",
                       R"(columns[0].name {"class":"column_class","field":"name","source":"parents/base.yaml"})",
                       R"(columns[0].type {"class":"column_class","field":"type","source":"parents/base.yaml"})"}));

  // The composition's fault carries the layer that failed: its findings are
  // placed in it, and any other failure names its file.
  const auto carried = [&](VersionedLayerFailure layer_failure) -> PreparationFault {
    // The document and the bundle are copied into shared ownership, so the fault holds its own
    // layer and does not depend on the variables of this test.
    return preparation_fault::Composition{composition_fault::LayerNormalization{
        1, std::move(layer_failure), "parents/base.yaml", std::make_shared<const Document>(document),
        std::make_shared<const SchemaBundle>(*bundle)}};
  };
  // The file name in the fault supplies the same "source" entry that was passed by hand above, so
  // both routes must give equal diagnostics, paths included.
  EXPECT_EQ(inheritance_preparation_diagnostics(carried(failure)), placed);
  // With a document at hand, a layer nested too deep is reported with its file as "source". The
  // direct call in the table below gets the same failure and the same member context, yet its
  // expected text has no source.
  const std::vector<Diagnostic> too_deep = inheritance_preparation_diagnostics(
      carried(VersionedLayerAdmission{AdmissionFailure{AdmissionFailureKind::TooDeep, 64}}));
  ASSERT_EQ(too_deep.size(), 1u);
  EXPECT_EQ(context_of(too_deep.front()),
            R"({"code":"resource_limit","limit":64,"phase":"normalized_document",)"
            R"("resource":"yaml_depth","source":"parents/base.yaml","step":"prepare"})");

  struct Case {
    const char* what;
    VersionedLayerFailure failure;
    std::vector<NamedText> context;
    const char* expected;
  };
  // In the first row the context brings a key "field" that the findings already have. Neither
  // value wins: the four findings give way to one diagnostic_context refusal, so no finding is
  // shown with an overwritten key.
  const Case cases[] = {
      {"a context key the findings use", failure, {{"field", "x"}},
       R"({"code":"diagnostic_context","step":"inheritance"})"},
      {"a failure without a depth limit", VersionedLayerInvalid{UnusableRoot{}}, member,
       R"({"code":"normalization","step":"inheritance"})"},
      {"the normalised document nested too deep",
       VersionedLayerAdmission{AdmissionFailure{AdmissionFailureKind::TooDeep, 64}}, member,
       R"({"code":"resource_limit","limit":64,"phase":"normalized_document",)"
       R"("resource":"yaml_depth","step":"prepare"})"},
      {"normalisation beyond its depth", VersionedLayerDepthLimit{32}, member,
       R"({"code":"resource_limit","limit":32,"phase":"normalization",)"
       R"("resource":"semantic_depth","step":"prepare"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Diagnostic> diagnostics =
        inheritance_validation_diagnostics(*bundle, document, c.failure, c.context);
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(context_of(diagnostics.front()), c.expected);
  }
}

// The row problems of a failed row analysis, in order, the withheld ones
// left out; nothing for any other failure.
TEST(ProjectPreparationDiagnostics, RowProblemsExpandInOrder) {
  // The three differ only in their row path, so the comparison shows both which problems were kept
  // and in what order.
  const Diagnostic first = new_diagnostic_at_path(DiagnosticKind::ResourceMissing, "rows[0]");
  const Diagnostic second = new_diagnostic_at_path(DiagnosticKind::ResourceMissing, "rows[1]");
  const Diagnostic held = new_diagnostic_at_path(DiagnosticKind::ResourceMissing, "rows[2]");
  struct Case {
    const char* what;
    PlanError failure;
    // Tells two results apart: an empty list means a row failure whose problems are all withheld,
    // and no value means a failure that holds no row problems.
    std::optional<std::vector<Diagnostic>> expected;
  };
  // The withheld problem sits between the two reported ones and has another cause type, so the
  // first row shows that leaving it out neither stops the expansion nor disturbs the order:
  // rows[0], then rows[1].
  const Case cases[] = {
      {"problems of several contexts",
       plan_error::Invalid{{FindingCause{finding_cause::Scalar{first}},
                            withheld_finding(FindingCause{finding_cause::Predicate{held}}),
                            FindingCause{finding_cause::AggregateDiagnostic{second}}}},
       std::vector<Diagnostic>{first, second}},
      {"only withheld problems",
       plan_error::Invalid{{withheld_finding(FindingCause{finding_cause::Scalar{held}})}},
       std::vector<Diagnostic>{}},
      {"a failure that holds no row problems", plan_error::Internal{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(expand_row_error_diagnostics(c.failure), c.expected);
  }
}

// A case id the function file's schema does not admit is refused with the
// document, before the function checks read it.
TEST(ProjectPreparationDiagnostics, ACaseIdOutsideTheSchema) {
  // Replaces one line of the fixture's function file. "Case-1" breaks the pattern only by its
  // capital C, as the rest of it, "ase-1", is made of admitted characters.
  testing::FixtureProject fixture({{"functions/f_bmi.yaml", "  - id: boundary", "  - id: Case-1"}});
  const auto prepared = fixture.prepare();
  const IncompleteProject& project = testing::incomplete_project(prepared);
  ASSERT_EQ(project.failed_files.size(), 1u);
  // get_if gives null for any other kind of file failure, so the check below must come before the
  // pointer is used. The pointer refers into the project, which has to outlive it.
  const auto* refused =
      std::get_if<project_file_failure::DocumentRefused>(&project.failed_files[0].failure);
  ASSERT_NE(refused, nullptr);
  // The refusal is held through a base pointer; only this derived type is known here to give the
  // read error. The cast gives null for another type, which the next check catches.
  const auto* read = dynamic_cast<const MemberDocumentReadFailure*>(refused->failure.get());
  ASSERT_NE(read, nullptr);
  const std::vector<Diagnostic> diagnostics = project_preparation_error_diagnostics(read->error());
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].spec_paths.size(), 1u);
  // A schema finding keeps its own context, the pattern and the refused value, without the code
  // and step of the limit failures. The message checked next contains the same two values.
  EXPECT_EQ(context_of(diagnostics[0]), R"({"pattern":"^[a-z][a-z0-9-]*$","value":"Case-1"})");
  EXPECT_EQ(diagnostic_message(diagnostics[0]),
            "the value 'Case-1' does not match the pattern ^[a-z][a-z0-9-]*$");
}

}  // namespace
}  // namespace quelt
