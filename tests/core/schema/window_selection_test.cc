// Window selections written as names: inlined as copies of the declared
// windows, with unknown names reported in the final pass.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/document/path_render.h"
#include "core/schema/versioned_layer.h"
#include "core/schema/window_selections.h"
#include "support/layer_set.h"
#include "support/spec_layer_set.h"

namespace quelt {
namespace {

using testing::yaml_document;

// A whole specification, normalised as the composed document would be.
Document normalized_spec(const SchemaBundle& bundle, std::string_view columns,
                         std::string_view windows) {
  // The header is the same for every test, and `windows` goes in before the `columns:` line. The
  // windows text must therefore be empty or end in a newline, or the `columns:` key would run into
  // its last line.
  std::string text =
      "quelt: '1.0'\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\ninput: {adsl: raw/adsl.csv}\n"
      "base: adsl\noutput: {path: out/adsl.csv, columns: [USUBJID]}\n";
  text += windows;
  text += "columns:\n";
  text += columns;
  auto normalized = validate_against_layer(bundle, yaml_document(text));
  // ADD_FAILURE records the failure without leaving the function. The fatal ASSERT macros can't be
  // used here because they need a function that returns void. The rejected text is printed because
  // the assembled specification appears nowhere else.
  if (!normalized) {
    ADD_FAILURE() << "the specification does not validate:\n" << text;
    return yaml_document("{}");
  }
  // The document is a member of a local result, which a plain return would copy, so it is moved
  // explicitly.
  return std::move(normalized->document);
}

// Rendering to a literal lets the tests compare a whole subtree as one string. A window that is
// still a name reads `'by_subject'`, while an inlined one reads `{'group_by': ['USUBJID']}`.
std::string selection_literal_of(const Document& document, std::uint64_t node) {
  std::string out;
  EXPECT_TRUE(render_node_literal(out, document.nodes(), node, true, 0));
  return out;
}

// The literal of the `window` argument of the column's window operation.
std::string column_window(const Document& document, std::string_view column,
                          std::string_view operation) {
  const auto columns = find_text_key(document, document.root_node(), "columns");
  for (const std::uint64_t item : document.node(*columns).items()) {
    const DocumentNode& member = document.node(item);
    if (document.node(*find_text_key(document, member, "name")).text_value() != column) continue;
    // Walks `derivation`, `value`, the operation and `window` in turn. The columns are written
    // without `value`; that level comes from normalisation, so this helper suits normalised
    // documents and not raw text.
    std::uint64_t node = *find_text_key(document, member, "derivation");
    for (std::string_view key :
         {std::string_view("value"), operation, std::string_view("window")}) {
      node = *find_text_key(document, document.node(node), key);
    }
    return selection_literal_of(document, node);
  }
  // Differs from any literal the tests expect, so a missing column shows up as a readable
  // mismatch.
  return "<no column>";
}

// R1 and R2 select the same declared window by name, while R3 writes its window in place. Two
// selections are therefore expected as references or findings, and R3 appears in neither list.
constexpr std::string_view kTwoRanks =
    "  - {name: R1, type: int, derivation: {rank: {window: by_subject}}}\n"
    "  - {name: R2, type: int, derivation: {row_number: {window: by_subject}}}\n"
    "  - {name: R3, type: int, derivation: {rank: {window: {group_by: [SITEID]}}}}\n";
constexpr std::string_view kBySubject = "windows:\n  by_subject: {group_by: [USUBJID]}\n";

TEST(WindowSelections, InlineACopyOfTheDeclaredWindowPerSelection) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  const Document document = normalized_spec(bundle, kTwoRanks, kBySubject);
  // Both passes start from the same normalised document, so the expected windows and references
  // can be shared. What differs is whether the `windows` section is still there afterwards.
  for (const bool final_pass : {false, true}) {
    auto inlined = inline_window_selections(bundle, document, final_pass);
    ASSERT_TRUE(inlined) << final_pass;
    const Document& rebuilt = inlined->document;
    EXPECT_EQ(column_window(rebuilt, "R1", "rank"), "{'group_by': ['USUBJID']}");
    EXPECT_EQ(column_window(rebuilt, "R2", "row_number"), "{'group_by': ['USUBJID']}");
    // An inline window is left as written.
    EXPECT_EQ(column_window(rebuilt, "R3", "rank"), "{'group_by': ['SITEID']}");
    // References come in column order and give the path in the normalised document, including
    // `value`. The unknown-name findings in the next test leave that step out.
    EXPECT_EQ(inlined->references,
              (std::vector<WindowReference>{
                  {"columns.R1.derivation.value.rank.window", "by_subject"},
                  {"columns.R2.derivation.value.row_number.window", "by_subject"}}));
    // Only the final pass drops the declarations.
    EXPECT_EQ(find_text_key(rebuilt, rebuilt.root_node(), "windows").has_value(), !final_pass);
    // Two independent copies: each inlined top node records its selection.
    ASSERT_EQ(inlined->origins.size(), rebuilt.nodes().size());
    // The size check above is fatal, so the node numbers read here stay within `origins`, which
    // has one entry for each node of the rebuilt document.
    const auto columns = *find_text_key(rebuilt, rebuilt.root_node(), "columns");
    const auto r1 = rebuilt.node(columns).items()[0];
    const auto r2 = rebuilt.node(columns).items()[1];
    EXPECT_NE(inlined->origins[r1], inlined->origins[r2]);
  }
}

TEST(WindowSelections, ReportUnknownNamesOnlyInTheFinalPass) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  const Document document = normalized_spec(bundle, kTwoRanks, "");
  // With no `windows` section, the earlier pass still succeeds: it leaves the name as text and
  // records no reference for it.
  auto kept = inline_window_selections(bundle, document, false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(column_window(kept->document, "R1", "rank"), "'by_subject'");
  EXPECT_TRUE(kept->references.empty());

  // The same document is refused in the final pass, with one finding for each of the two
  // unresolved names. Resolution doesn't stop at the first.
  auto refused = inline_window_selections(bundle, document, true);
  ASSERT_FALSE(refused);
  const auto& findings = std::get<WindowFindings>(refused.error()).findings;
  // Fatal, because the lines below index both findings.
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].kind, DiagnosticKind::SchemaUnknownWindow);
  // Reported at the derivation as written, not under normalisation's value.
  EXPECT_EQ(findings[0].path, "columns.R1.derivation.rank.window");
  EXPECT_EQ(findings[1].path, "columns.R2.derivation.row_number.window");
  EXPECT_EQ(std::get<FindingText>(findings[0].context.at(0).value).text, "by_subject");
}

// The document has two faults: a window declared as the number 3, and a selection of the
// undeclared name `nowhere`. The findings may concern the first alone, which shows that the
// section is checked before names are looked up.
TEST(WindowSelections, ReportAnInvalidWindowsSectionBeforeAnySelection) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  const Document valid = normalized_spec(bundle, kTwoRanks, kBySubject);
  // Rebuild the document with a windows section that is no mapping of
  // window specifications.
  const Document broken = yaml_document(
      "{windows: {by_subject: 3}, columns: [{name: R1, type: int, "
      "derivation: {value: {rank: {window: nowhere}}}}]}");
  auto refused = inline_window_selections(bundle, broken, true);
  ASSERT_FALSE(refused);
  const auto& findings = std::get<WindowFindings>(refused.error()).findings;
  ASSERT_FALSE(findings.empty());
  for (const ValidationFinding& finding : findings) {
    EXPECT_NE(finding.kind, DiagnosticKind::SchemaUnknownWindow);
    // `rfind` with position 0 can match at the start alone, so this is a prefix test. A path such
    // as `columns.R1` gives npos and fails.
    EXPECT_EQ(finding.path.rfind("windows", 0), 0u) << finding.path;
  }
  // The same call accepts the well-formed document, so the refusal above comes from the broken
  // content and not from the final pass itself.
  EXPECT_TRUE(inline_window_selections(bundle, valid, true));
}

}  // namespace
}  // namespace quelt
