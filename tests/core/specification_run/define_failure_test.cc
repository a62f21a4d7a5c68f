/*
 * Checks how a failed resource lookup, and a failed or refused artifact, turn into diagnostics.
 * Each test builds a failure value, passes it with its place to the function under test, and
 * compares two things: the kind name and context as one line of text, and the spec paths the
 * diagnostic carries.
 */
#include "core/specification_run/define_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic.h"
#include "core/json/json_value.h"
#include "core/resource/file_resolve_error.h"

namespace quelt {
namespace {

// Joining the kind name and the whole context into one string lets a single comparison catch a
// wrong code, a missing entry or an extra one.
std::string kind_and_context(const Diagnostic& diagnostic) {
  return std::string(diagnostic_kind_name(diagnostic.code)) + " " +
         to_compact_json(JsonValue::object(diagnostic.context));
}

TEST(DefineResourceFailure, EachFailureByKindAndContext) {
  struct Case {
    FileResolveError failure;
    const char* spec_path;
    const char* expected;
  };
  using K = FileResolveErrorKind;
  // The spec path matters for a missing file: define.stylesheet gives ResourceMissing, while the
  // paths ending in .artifact give a producer mismatch with a dataset name. datasets.ADSL.artifact
  // has 22 characters, and taking 9 off each end leaves ADSL; a.artifact has only 10, too short
  // for both parts, so its name is empty.
  const Case cases[] = {
      {FileResolveError::of(K::Missing), "define.stylesheet",
       R"(ResourceMissing {"path":"x.xsl"})"},
      {FileResolveError::of(K::Missing), "datasets.ADSL.artifact",
       R"(ProducerContractMismatch {"dataset":"ADSL","path":"x.xsl"})"},
      // Exactly 18 characters: the name between the two parts is empty.
      {FileResolveError::of(K::Missing), "datasets..artifact",
       R"(ProducerContractMismatch {"dataset":"","path":"x.xsl"})"},
      {FileResolveError::of(K::Missing), "a.artifact",
       R"(ProducerContractMismatch {"dataset":"","path":"x.xsl"})"},
      {FileResolveError::of(K::Unreadable), "p",
       R"(ApplicationRejected {"code":"resource_unreadable","path":"x.xsl","step":"define"})"},
      {FileResolveError::of(K::NotRegular), "p", R"(ResourceNotRegularFile {"path":"x.xsl"})"},
      {FileResolveError::of(K::Root), "p",
       R"(ApplicationRejected {"code":"resource_root","path":"x.xsl","step":"define"})"},
      {FileResolveError::of(K::Base), "p",
       R"(ApplicationRejected {"code":"resource_base","path":"x.xsl","step":"define"})"},
      {FileResolveError::of(K::InvalidPath), "p",
       R"(ApplicationRejected {"code":"resource_path","path":"x.xsl","step":"define"})"},
      {FileResolveError::of(K::OutsideRoots), "p",
       R"(ApplicationRejected {"code":"resource_outside_roots","path":"x.xsl","step":"define"})"},
      {FileResolveError::of(K::Link), "p",
       R"(ApplicationRejected {"code":"resource_link","path":"x.xsl","step":"define"})"},
      {FileResolveError::of(K::Changed), "p", R"(ResourceContentChanged {"path":"x.xsl"})"},
      {FileResolveError::limit_of({"source_bytes", 10, 12}), "p",
       R"(ApplicationRejected {"actual":12,"code":"resource_limit","limit":10,"path":"x.xsl","resource":"source_bytes","step":"define"})"},
  };
  for (const Case& c : cases) {
    Diagnostic diagnostic = define_resource_failure_diagnostic(c.spec_path, "x.xsl", c.failure);
    EXPECT_EQ(kind_and_context(diagnostic), c.expected) << c.spec_path;
    // The spec path comes back unchanged as the only entry, even where no dataset name could be
    // read from it.
    EXPECT_EQ(diagnostic.spec_paths, std::vector<std::string>{c.spec_path});
  }
}

TEST(ArtifactFailure, PublicationAndAdmission) {
  Diagnostic published =
      artifact_failure_diagnostic(0, "out/define.xml", ArtifactPublicationFailure{}, "disk full");
  EXPECT_EQ(kind_and_context(published),
            R"(OutputPublicationFailed {"artifact":0,"cause":"disk full","path":"out/define.xml"})");
  EXPECT_EQ(published.spec_paths, std::vector<std::string>{"define"});

  Diagnostic refused = artifact_failure_diagnostic(
      3, "out/adsl.xpt", ArtifactAdmissionRefusal{FailureCode::StagingCollision}, "taken");
  // The refusal's context takes its code from the failure code and leaves out the target path,
  // which the publication failure above keeps.
  EXPECT_EQ(
      kind_and_context(refused),
      R"(ApplicationRejected {"artifact":3,"cause":"taken","code":"staging_collision","step":"publication_target_admission"})");
  EXPECT_EQ(refused.spec_paths, std::vector<std::string>{"define"});
}

}  // namespace
}  // namespace quelt
