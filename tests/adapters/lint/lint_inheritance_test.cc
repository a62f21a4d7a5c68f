// Partial restatements of inherited merge-section mappings, with the
// parent read from a sibling directory.

#include "adapters/lint/inheritance_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/lint/lint_files.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

// Lints one file and renders its partial restatements as `line:column spec_path | message`, so a
// case can compare position and wording in one string. A failed run is recorded and gives an empty
// list.
std::vector<std::string> restatements(const testing::TempTree& tree, const std::string& name) {
  std::vector<std::string> out;
  const std::vector<std::string> paths{tree.path(name)};
  auto reports = lint_files(paths, false);
  EXPECT_TRUE(reports) << name;
  if (!reports) return out;
  for (const LintFinding& finding : (*reports)[0].findings) {
    // The short child documents may draw other findings, which are no concern of these tests.
    if (finding.finding != "partial_restatement") continue;
    out.push_back(std::to_string(finding.line) + ":" + std::to_string(finding.column) + " " +
                  finding.spec_path + " | " + finding.message);
  }
  return out;
}

// Each inherited mapping under test has two keys, `group_by` and `order_by` in the window, `AGE`
// and `SEX` in the types, so a child can repeat one and leave out the other.
const std::string kParent =
    "quelt: '1.0'\ntype: spec\ndomain: DM\nkeys: [USUBJID]\n"
    "input:\n  DM: {path: dm.csv, types: {AGE: int, SEX: str}}\n\n"
    "windows:\n  w: {group_by: [USUBJID], order_by: [AGE]}\n\n"
    "output: {path: dm.csv, columns: [USUBJID]}\n\n"
    "columns:\n  - {name: USUBJID, type: str, derivation: DM.USUBJID}\n";

TEST(LintInheritance, PartialRestatements) {
  testing::TempTree tree;
  tree.write("common/base.yaml", kParent);
  struct Case {
    const char* what;
    std::string child;
    std::vector<std::string> findings;
  };
  const Case cases[] = {
      {"a window restated with one of its two keys",
       "quelt: '1.0'\ntype: spec\nparent: ../common/base.yaml\n\n"
       "windows:\n  w: {group_by: [USUBJID]}\n",
       {"6:3 windows.w | `order_by` comes back from the parent; list `windows.w.order_by` in "
        "`clear` to drop it, or write only what this layer changes"}},
      {"the kept key changed: nothing restated",
       "quelt: '1.0'\ntype: spec\nparent: ../common/base.yaml\n\n"
       "windows:\n  w: {group_by: [SEX]}\n",
       {}},
      {"cleared", "quelt: '1.0'\ntype: spec\nparent: ../common/base.yaml\nclear: [windows.w]\n\n"
                  "windows:\n  w: {group_by: [USUBJID]}\n",
       {}},
      {"input types",
       "quelt: '1.0'\ntype: spec\nparent: ../common/base.yaml\n\n"
       "input:\n  DM: {path: dm.csv, types: {AGE: int}}\n",
       {"6:22 input.DM.types | `SEX` comes back from the parent; list `input.DM.types` in "
        "`clear` to replace the mapping, or write only what this layer changes"}},
  };
  for (const Case& c : cases) {
    // Every case overwrites the same child, so only its own text and the shared parent decide the
    // outcome.
    tree.write("spec/child.yaml", c.child);
    EXPECT_EQ(restatements(tree, "spec/child.yaml"), c.findings) << c.what;
  }
  // Without a parent, or when the parent cannot be read, nothing.
  EXPECT_TRUE(restatements(tree, "common/base.yaml").empty());
  // The absent parent must not fail the run: `restatements` still expects reports, just without
  // this finding.
  tree.write("spec/orphan.yaml", "quelt: '1.0'\ntype: spec\nparent: missing.yaml\n\n"
                                 "windows:\n  w: {group_by: [USUBJID]}\n");
  EXPECT_TRUE(restatements(tree, "spec/orphan.yaml").empty());
}

TEST(LintInheritance, Helpers) {
  EXPECT_EQ(join_names({}), "");
  EXPECT_EQ(join_names({"a"}), "a");
  EXPECT_EQ(join_names({"a", "b"}), "a and b");
  EXPECT_EQ(join_names({"a", "b", "c"}), "a, b and c");
  // The first name decides, not the depth: bare `windows` is kept while bare `output` below is
  // not. Entries whose first name is empty or holds a space are kept too.
  for (const char* kept : {"rows[0]", "input.DM", "windows", "intermediates.X", ".x", "a b.c"}) {
    EXPECT_TRUE(keeps_clear_entry(DocumentNode::text(kept))) << kept;
  }
  for (const char* dropped : {"columns.AGE", "output", "metadata.x"}) {
    EXPECT_FALSE(keeps_clear_entry(DocumentNode::text(dropped))) << dropped;
  }
  // An entry that is not text has no path to judge and is kept.
  EXPECT_TRUE(keeps_clear_entry(DocumentNode::integer("1")));
}

}  // namespace
}  // namespace quelt
