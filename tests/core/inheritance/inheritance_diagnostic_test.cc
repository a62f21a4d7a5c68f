/*
 * Checks how inheritance errors are turned into diagnostics, comparing the kind, the single spec
 * path and the context of the result. A shared helper converts an error, insists on a diagnostic
 * and compares its parts with an expected record, with the context written as compact JSON. Errors
 * that must yield no diagnostic skip the helper and test the returned optional directly. Those are
 * cycles that cannot be reported and sites that contradict their declaring source.
 */
#include "core/inheritance/inheritance_diagnostic.h"

#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"

namespace quelt {
namespace {

namespace ie = inheritance_error;

// Comparing text also pins the keys and their order. JSON objects keep their keys sorted, so the
// expected contexts below list keys alphabetically, not in the field order of the error.
std::string context_json(const Diagnostic& d) {
  return to_compact_json(JsonValue::object(d.context));
}

struct Expected {
  DiagnosticKind kind;
  std::string_view path;
  std::string_view context;
};

void expect_diagnostic(const InheritanceError& error, const Expected& expected) {
  const auto d = inheritance_error_diagnostic(error);
  // Guards the dereferences below. A failed ASSERT returns from this helper only, so the later
  // cases of the calling test still run.
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->code, expected.kind);
  // Comparing the whole vector requires exactly one path; an additional one would fail as well.
  EXPECT_EQ(d->spec_paths, std::vector<std::string>{std::string(expected.path)});
  EXPECT_EQ(context_json(*d), expected.context);
  EXPECT_FALSE(d->source_span.has_value());
  EXPECT_FALSE(d->operand_route.has_value());
}

TEST(InheritanceDiagnostic, EachVariant) {
  expect_diagnostic(ie::RemoteParent{"dm.yaml", "https://x/base.yaml"},
                    {DiagnosticKind::InheritanceInvalidParent, "parent",
                     R"({"parent":"https://x/base.yaml","reason":"remote_reference",)"
                     R"("source":"dm.yaml"})"});
  expect_diagnostic(ie::ParentMissing{"dm.yaml", "base.yaml"},
                    {DiagnosticKind::InheritanceParentUnavailable, "parent",
                     R"({"path":"base.yaml","source":"dm.yaml"})"});
  expect_diagnostic(ie::ParentOnAnotherShare{"dm.yaml", "base.yaml", "/p", "/e"},
                    {DiagnosticKind::InheritanceParentOnAnotherShare, "parent",
                     R"({"entry_root":"/e","parent_root":"/p","path":"base.yaml",)"
                     R"("source":"dm.yaml"})"});
  // The index 4 shows up only in the path, as include[4]; the context carries the names but not
  // the position.
  expect_diagnostic(ie::RepeatedLayer{"dm.yaml", "frag.yaml", "frag.yaml", 4},
                    {DiagnosticKind::InheritanceRepeatedLayer, "include[4]",
                     R"({"layer":"frag.yaml","path":"frag.yaml","source":"dm.yaml"})"});
  expect_diagnostic(ie::FragmentConstruct{"frag.yaml", "dm.yaml", "output"},
                    {DiagnosticKind::InheritanceFragmentField, "output",
                     R"({"construct":"output","entry":"dm.yaml","source":"frag.yaml"})"});
  expect_diagnostic(ie::NotFragment{"fragment", "false"},
                    {DiagnosticKind::InheritanceNotFragment, "parent",
                     R"({"construct":"fragment","value":"false"})"});
}

TEST(InheritanceDiagnostic, OnlyClosedCyclesAreReported) {
  using Site = LayerSite::Kind;
  // A cycle is closed when its last name repeats its first. The reported source is the last name
  // but one, here b.yaml, the layer whose parent leads back to a.yaml.
  const std::vector<std::string> closed{"a.yaml", "b.yaml", "a.yaml"};
  expect_diagnostic(ie::LayerCycle{{Site::Parent, 0}, closed, true},
                    {DiagnosticKind::InheritanceCycle, "parent",
                     R"({"cycle":["a.yaml","b.yaml","a.yaml"],)"
                     R"("reason":"parent_chain_returns_to_entry","source":"b.yaml"})"});
  // The final flag selects the reason: true gives the return to the entry, false the return to an
  // active layer. A DocumentLayer site still points at "parent".
  expect_diagnostic(ie::LayerCycle{{Site::DocumentLayer, 0}, closed, false},
                    {DiagnosticKind::InheritanceCycle, "parent",
                     R"({"cycle":["a.yaml","b.yaml","a.yaml"],)"
                     R"("reason":"parent_chain_returns_to_active_layer","source":"b.yaml"})"});
  expect_diagnostic(ie::LayerCycle{{Site::Include, 2}, {"x.yaml", "x.yaml"}, false},
                    {DiagnosticKind::InheritanceCycle, "include[2]",
                     R"({"cycle":["x.yaml","x.yaml"],)"
                     R"("reason":"parent_chain_returns_to_active_layer","source":"x.yaml"})"});

  // The first three lists lack a closing pair: the ends differ, there is one name, or there is
  // none. The fourth is closed, but its site is the document itself, so it gives nothing either.
  const ie::LayerCycle unreported[] = {
      {{Site::Parent, 0}, {"a.yaml", "b.yaml"}, true},
      {{Site::Parent, 0}, {"a.yaml"}, true},
      {{Site::Parent, 0}, {}, true},
      {{Site::Document, 0}, closed, true},
  };
  for (const auto& cycle : unreported) {
    EXPECT_FALSE(inheritance_error_diagnostic(InheritanceError{cycle}).has_value());
  }
}

TEST(InheritanceDiagnostic, LanguageVersionAndFileTypeOfALayer) {
  using Site = LayerSite::Kind;
  const std::vector<std::string> versions{"1.0"};
  // Without a declaring source the fault lies in the document's own header, so the path is the
  // header key and the context has no declaring_source entry.
  expect_diagnostic(
      ie::LanguageVersionMismatch{
          {Site::Document, 0}, "dm.yaml", "dm.yaml", "1.1", versions, std::nullopt},
      {DiagnosticKind::HeaderLanguageVersion, "quelt",
       R"({"entry":"dm.yaml","language_versions":["1.0"],"source":"dm.yaml","version":"1.1"})"});
  // With a declaring source the kind changes to the parent variant, and the path names the place
  // that pulled the layer in.
  expect_diagnostic(
      ie::LanguageVersionMismatch{
          {Site::Include, 2}, "frag.yaml", "dm.yaml", "1.7", versions, "base.yaml"},
      {DiagnosticKind::InheritanceParentLanguageVersion, "include[2]",
       R"({"declaring_source":"base.yaml","entry":"dm.yaml","language_versions":["1.0"],)"
       R"("source":"frag.yaml","version":"1.7"})"});
  expect_diagnostic(
      ie::FileTypeMismatch{{Site::DocumentLayer, 0}, "dm.yaml", "dm.yaml", "project", std::nullopt},
      {DiagnosticKind::HeaderFileType, "type",
       R"({"entry":"dm.yaml","expected":"spec","source":"dm.yaml","type":"project"})"});
  expect_diagnostic(
      ie::FileTypeMismatch{{Site::Parent, 0}, "base.yaml", "dm.yaml", "function", "dm.yaml"},
      {DiagnosticKind::InheritanceParentFileType, "parent",
       R"({"declaring_source":"dm.yaml","entry":"dm.yaml","expected":"spec",)"
       R"("source":"base.yaml","type":"function"})"});

  // A site that disagrees with its declaring source gives nothing.
  EXPECT_FALSE(inheritance_error_diagnostic(ie::LanguageVersionMismatch{
      {Site::Parent, 0}, "base.yaml", "dm.yaml", "2.0", versions, std::nullopt}));
  // The opposite contradiction: the document's own site, yet with a declaring source given.
  EXPECT_FALSE(inheritance_error_diagnostic(
      ie::FileTypeMismatch{{Site::Document, 0}, "dm.yaml", "dm.yaml", "spec", "other.yaml"}));

  const auto own = inheritance_error_diagnostic(ie::LanguageVersionMismatch{
      {Site::Document, 0}, "dm.yaml", "dm.yaml", "1.1", versions, std::nullopt});
  EXPECT_EQ(diagnostic_message(*own), "this engine does not read language version 1.1");
}

}  // namespace
}  // namespace quelt
