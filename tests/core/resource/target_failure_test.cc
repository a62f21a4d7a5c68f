/*
 * Checks how a failure to resolve the publication target becomes a list with one Diagnostic.
 * Failures that describe the file itself get a publication target code, while the others become
 * refusals of the output step.
 */
#include "core/resource/target_failure.h"

#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/json/json_value.h"
#include "core/resource/file_resolve_error.h"

namespace quelt {
namespace {

// These three kinds are the only ones tested here that keep the spec path and carry the file path
// in their context.
TEST(TargetFailure, ProblemsOfTheFileAreReportedAtTheSpecPath) {
  struct Case {
    FileResolveErrorKind kind;
    DiagnosticKind code;
  };
  const Case cases[] = {
      {FileResolveErrorKind::Missing, DiagnosticKind::PublicationTargetMissing},
      {FileResolveErrorKind::NotRegular, DiagnosticKind::PublicationTargetNotRegularFile},
      {FileResolveErrorKind::Link, DiagnosticKind::PublicationTargetSymlink},
  };
  for (const Case& c : cases) {
    Diagnostic expected = new_diagnostic_at_path(c.code, "output.path");
    expected.with("path", json_string_value("out/dm.csv"));
    EXPECT_EQ(target_failure_diagnostics(FileResolveError::of(c.kind), "output.path", "out/dm.csv"),
              std::vector<Diagnostic>{expected})
        << static_cast<int>(c.kind);
  }
}

// The expected refusals are built without the spec path and the file name, so neither may leak
// into the result. InvalidPath and Resolution share one code and cannot be told apart afterwards.
TEST(TargetFailure, OtherFailuresAreOutputRefusalsWithTheirResourceCode) {
  struct Case {
    FileResolveErrorKind kind;
    FailureCode code;
  };
  const Case cases[] = {
      {FileResolveErrorKind::HostFailure, FailureCode::HostResourceFailure},
      {FileResolveErrorKind::Unreadable, FailureCode::ResourceUnreadable},
      {FileResolveErrorKind::Root, FailureCode::ResourceRoot},
      {FileResolveErrorKind::Base, FailureCode::ResourceBase},
      {FileResolveErrorKind::InvalidPath, FailureCode::ResourcePath},
      {FileResolveErrorKind::Resolution, FailureCode::ResourcePath},
      {FileResolveErrorKind::OutsideRoots, FailureCode::ResourceOutsideRoots},
      {FileResolveErrorKind::Changed, FailureCode::ResourceChanged},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(target_failure_diagnostics(FileResolveError::of(c.kind), "output.path", "x.csv"),
              std::vector<Diagnostic>{new_failure_diagnostic(FailureStep::Output, c.code)})
        << static_cast<int>(c.kind);
  }
  // The resource name and both numbers, 10 allowed and 12 found, have to pass through, but the
  // spec paths stay empty.
  LimitExceeded limit{"output_bytes", 10, 12};
  EXPECT_EQ(target_failure_diagnostics(FileResolveError::limit_of(limit), "output.path", "x.csv"),
            std::vector<Diagnostic>{new_limit_failure_diagnostic(
                FailureStep::Output, FailureCode::ResourceLimit, "output_bytes", 10, 12, {})});
}

}  // namespace
}  // namespace quelt
