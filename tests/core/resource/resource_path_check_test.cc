/*
 * Pins the rules that judge a declared resource path and the step that turns a failed resource
 * access into a Diagnostic. A path check gives a ResourceProblem. That problem, or a
 * LimitExceeded, is wrapped in a ResourceError, and the conversion functions derive a code, spec
 * paths and a context from it, from which the condition and message texts are made. The remaining
 * tests cover the engine refusals that limits turn into, and the parser for column type words. The
 * tests share no state; they are tables of input and expected output, so a new enum value needs a
 * row of its own.
 */
#include "core/resource/resource_path_check.h"

#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/diagnostic/message_template.h"
#include "core/json/json_value.h"
#include "core/resource/resource_diagnostic.h"
#include "core/value/column_type_name.h"

namespace quelt {
namespace {

// Flattens the whole context into one string, so a comparison fails on an extra key as well as on
// a missing or changed one. The expected texts below have their keys in alphabetical order.
std::string context_json(const Diagnostic& d) {
  return to_compact_json(JsonValue::object(d.context));
}

// A scheme is a letter, then letters, digits, "+", "." or "-", up to a colon. A single letter is a
// drive when a slash or backslash follows the colon: "C:/data/a.csv" passes and "C:\data\a.csv" is
// refused for its backslashes, while "C:x" and "C:" count as schemes. Segments "." and ".." are
// accepted here. The root's own slash leaves no empty segment by itself, but "/" and "C:/" have
// nothing after it and are refused.
TEST(ResourcePath, Verdicts) {
  using P = ResourceProblem;
  const struct {
    std::string_view path;
    // Empty when the path is accepted.
    std::optional<ResourceProblem> verdict;
  } cases[] = {
      {"a/b.csv", std::nullopt},
      {"/data/a.csv", std::nullopt},
      {"C:/data/a.csv", std::nullopt},
      {"./a/../b", std::nullopt},
      {"1abc:x", std::nullopt},  // a first byte that is not a letter is no scheme
      {"a b:c", std::nullopt},   // a space in the prefix
      {":a", std::nullopt},
      {"ab:x/y", P::UriScheme},
      {"file:a", P::UriScheme},
      {"C:x", P::UriScheme},
      {"C:", P::UriScheme},
      {"z:", P::UriScheme},
      {"urn:isbn:1", P::UriScheme},
      {"a+b.c-d:x", P::UriScheme},
      {"ab:x\\y", P::UriScheme},  // the scheme is tested before the backslash
      {"C:\\data\\a.csv", P::Backslash},
      {"a\\b", P::Backslash},
      {"", P::EmptySegment},
      {"/", P::EmptySegment},
      {"a//b", P::EmptySegment},
      {"a/", P::EmptySegment},
      {"C:/", P::EmptySegment},
      {"//a", P::EmptySegment},
  };
  for (const auto& c : cases) {
    const auto verdict = check_relative_resource_path(c.path);
    if (c.verdict) {
      // Has to end the test on failure, because the next line reads error(), which is there only
      // when the path was refused.
      ASSERT_FALSE(verdict.has_value()) << c.path;
      EXPECT_EQ(verdict.error(), *c.verdict) << c.path;
    } else {
      EXPECT_TRUE(verdict.has_value()) << c.path;
    }
  }
}

// Backslash and EmptySegment share one condition and one message and differ only in their
// DiagnosticKind, so code that must tell them apart has to look at the kind and not at the text.
TEST(ResourceDiagnostic, ProblemsBecomeResourceDiagnostics) {
  const struct {
    ResourceProblem problem;
    DiagnosticKind kind;
    std::string_view condition;
    std::string_view message;
  } cases[] = {
      {ResourceProblem::Missing, DiagnosticKind::ResourceMissing, "resource_path_missing",
       "input/ae.csv does not exist"},
      {ResourceProblem::NotRegularFile, DiagnosticKind::ResourceNotRegularFile,
       "resource_path_not_regular_file", "input/ae.csv is not a regular file"},
      {ResourceProblem::UriScheme, DiagnosticKind::ResourceUriScheme, "resource_path_uri_scheme",
       "input/ae.csv is a URI, not a file path"},
      {ResourceProblem::Backslash, DiagnosticKind::ResourceBackslash,
       "resource_path_not_normalized", "input/ae.csv is not a normalized relative path"},
      {ResourceProblem::EmptySegment, DiagnosticKind::ResourceEmptySegment,
       "resource_path_not_normalized", "input/ae.csv is not a normalized relative path"},
      {ResourceProblem::Symlink, DiagnosticKind::ResourceSymlink, "resource_path_symlink",
       "input/ae.csv is a symbolic link"},
      {ResourceProblem::ContentChanged, DiagnosticKind::ResourceContentChanged,
       "resource_path_content_changed", "input/ae.csv changed while it was being read"},
  };
  for (const auto& c : cases) {
    const Diagnostic plain = resource_error_diagnostic(ResourceError{c.problem}, "input/ae.csv");
    // The number of the diagnostic is the error kind plus a fixed offset for each problem in the
    // table. The two numberings therefore have to stay in step: a value inserted in the middle of
    // one of them, and not in the other, breaks this line for the problems after it.
    EXPECT_EQ(static_cast<int>(plain.code), resource_error_kind(ResourceError{c.problem}) + 92);
    EXPECT_EQ(plain.code, c.kind);
    EXPECT_TRUE(plain.spec_paths.empty());
    EXPECT_EQ(context_json(plain), R"({"path":"input/ae.csv"})");
    EXPECT_EQ(diagnostic_condition(plain), c.condition);
    EXPECT_EQ(diagnostic_message(plain), c.message);

    // For a problem, the variant with a spec path changes only spec_paths; the code and the
    // context stay as they were.
    const Diagnostic placed = resource_error_diagnostic_at_path(ResourceError{c.problem},
                                                                "input.ae.path", "input/ae.csv");
    EXPECT_EQ(placed.code, c.kind);
    EXPECT_EQ(placed.spec_paths, std::vector<std::string>{"input.ae.path"});
    EXPECT_EQ(context_json(placed), R"({"path":"input/ae.csv"})");
  }
}

// Both limit values are above the 32-bit range (10737418240 is 10 * 1024 * 1024 * 1024), so they
// have to stay 64 bits wide on their way into the context. The error kind also depends on whether
// the actual size is known: 0 without it, 1 with it.
TEST(ResourceDiagnostic, LimitsBecomeEngineRefusals) {
  const ResourceError without_actual{LimitExceeded{"source_bytes", 10737418240, std::nullopt}};
  const ResourceError with_actual{LimitExceeded{"source_bytes", 10737418240, 10737418241}};
  EXPECT_EQ(resource_error_kind(without_actual), 0);
  EXPECT_EQ(resource_error_kind(with_actual), 1);

  // Without a spec path the refusal belongs to the prepare step, and "big.csv" is left out of the
  // context although it was passed in. The missing actual size gives no key at all, not a null.
  const Diagnostic prepare = resource_error_diagnostic(without_actual, "big.csv");
  EXPECT_EQ(prepare.code, DiagnosticKind::ApplicationRejected);
  EXPECT_TRUE(prepare.spec_paths.empty());
  EXPECT_EQ(context_json(prepare),
            R"({"code":"resource_limit","limit":10737418240,"resource":"source_bytes",)"
            R"("step":"prepare"})");
  EXPECT_EQ(diagnostic_message(prepare),
            "the engine refused the operation in its prepare step: resource_limit");

  // Here the step is capture, and the context also holds the file path and the actual size, one
  // byte over the limit.
  const Diagnostic capture =
      resource_error_diagnostic_at_path(with_actual, "input.ae.path", "big.csv");
  EXPECT_EQ(capture.spec_paths, std::vector<std::string>{"input.ae.path"});
  EXPECT_EQ(context_json(capture),
            R"({"actual":10737418241,"code":"resource_limit","limit":10737418240,)"
            R"("path":"big.csv","resource":"source_bytes","step":"capture"})");
}

// Only three problems have a counterpart for a publication target: missing, not a regular file,
// and symbolic link. For the other four the function returns nothing, so a caller has to handle an
// empty result and must not dereference it unchecked.
TEST(ResourceDiagnostic, PublicationTargetProblems) {
  const struct {
    ResourceProblem problem;
    std::optional<DiagnosticKind> kind;
  } cases[] = {
      {ResourceProblem::Missing, DiagnosticKind::PublicationTargetMissing},
      {ResourceProblem::NotRegularFile, DiagnosticKind::PublicationTargetNotRegularFile},
      {ResourceProblem::Symlink, DiagnosticKind::PublicationTargetSymlink},
      {ResourceProblem::UriScheme, std::nullopt},
      {ResourceProblem::Backslash, std::nullopt},
      {ResourceProblem::EmptySegment, std::nullopt},
      {ResourceProblem::ContentChanged, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto with_path =
        resource_problem_diagnostic(ResourceError{c.problem}, "output.path", "out/dm.csv");
    const auto without_path =
        resource_problem_diagnostic(ResourceError{c.problem}, std::nullopt, "out/dm.csv");
    // Both results are checked for presence first, since the lines after the continue dereference
    // them.
    ASSERT_EQ(with_path.has_value(), c.kind.has_value());
    ASSERT_EQ(without_path.has_value(), c.kind.has_value());
    if (!c.kind) continue;
    EXPECT_EQ(with_path->code, *c.kind);
    EXPECT_EQ(with_path->spec_paths, std::vector<std::string>{"output.path"});
    EXPECT_TRUE(without_path->spec_paths.empty());
    EXPECT_EQ(context_json(*without_path), R"({"path":"out/dm.csv"})");
  }
  EXPECT_EQ(diagnostic_message(*resource_problem_diagnostic(ResourceError{ResourceProblem::Symlink},
                                                            std::nullopt, "out/dm.csv")),
            "out/dm.csv is a symbolic link");
  // A limit is not a ResourceProblem, so it yields no diagnostic here even though both of its
  // numbers are known.
  EXPECT_FALSE(resource_problem_diagnostic(ResourceError{LimitExceeded{"output_bytes", 1, 2}},
                                           std::nullopt, "out/dm.csv"));
}

TEST(EngineRefusal, StepsCodesAndContext) {
  const Diagnostic d = new_failure_diagnostic(FailureStep::Prepare, FailureCode::ResourcePath);
  EXPECT_EQ(d.code, DiagnosticKind::ApplicationRejected);
  EXPECT_EQ(context_json(d), R"({"code":"resource_path","step":"prepare"})");
  EXPECT_EQ(diagnostic_message(d),
            "the engine refused the operation in its prepare step: resource_path");

  EXPECT_EQ(failure_kind_name(FailureCode::PublicationCancelled), "publication_cancelled");
  EXPECT_EQ(failure_kind_name(FailureCode::PublicationFailed), "publication_failed");
  EXPECT_EQ(failure_kind_name(FailureCode::PublicationLimit), "publication_limit");
  EXPECT_EQ(failure_kind_name(FailureCode::ActivationBoundary), "activation_boundary");
  EXPECT_EQ(failure_kind_name(FailureCode::YamlReaderUnavailable), "yaml_reader_unavailable");
  EXPECT_EQ(failure_step_name(FailureStep::Bind), "bind");
  EXPECT_EQ(failure_step_name(FailureStep::PublicationTargetAdmission),
            "publication_target_admission");
  EXPECT_EQ(failure_step_name(FailureStep::Resolve), "resolve");
  // The code texts are in strictly ascending order, as their values are.
  for (std::uint8_t i = 1; i < kFailureCodeCount; ++i) {
    // Comparing neighbours is enough to prove the order of the whole list, and since the
    // comparison is strict, it also rules out two codes with the same text. A new code has to be
    // inserted at its alphabetical place, not appended. The casts rely on the values running from
    // 0 without gaps.
    EXPECT_LT(failure_kind_name(static_cast<FailureCode>(i - 1)),
              failure_kind_name(static_cast<FailureCode>(i)));
  }

  // The spec paths end up beside the context, not in it, and the unknown actual count is left out.
  const Diagnostic rows =
      new_limit_failure_diagnostic(FailureStep::Execute, FailureCode::TableLimit, "table_rows",
                                   10000000, std::nullopt, {"a", "b"});
  EXPECT_EQ(context_json(rows),
            R"({"code":"table_limit","limit":10000000,"resource":"table_rows","step":"execute"})");
  // The outer parentheses are needed: the macro would otherwise split its arguments at the comma
  // inside the braces.
  EXPECT_EQ(rows.spec_paths, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(diagnostic_message(rows),
            "the engine refused the operation in its execute step: table_limit");
}

// Words are matched byte for byte, with no trimming and no case folding, so "date " with its
// trailing space and "Str" are both unknown.
TEST(ColumnTypeName, ExactWordsOnly) {
  EXPECT_EQ(parse_scalar_type_name("str"), ColumnType::Str);
  EXPECT_EQ(parse_scalar_type_name("int"), ColumnType::Int);
  EXPECT_EQ(parse_scalar_type_name("float"), ColumnType::Float);
  EXPECT_EQ(parse_scalar_type_name("date"), ColumnType::Date);
  EXPECT_EQ(parse_scalar_type_name("datetime"), ColumnType::DateTime);
  for (std::string_view other : {"Str", "STR", "bool", "", "date "}) {
    EXPECT_FALSE(parse_scalar_type_name(other).has_value()) << other;
  }
}

}  // namespace
}  // namespace quelt
