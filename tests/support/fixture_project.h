// The fixture project of tests/fixtures/project copied into a scratch tree,
// optionally with one fault written into one of its files, and prepared for
// a run in R.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/project_preparation/prepared_project.h"
#include "support/temp_tree.h"

namespace quelt::testing {

// One text replaced in one file of the copy (the file written whole when
// `from` is empty).
struct FixtureEdit {
  std::string file;
  std::string from;
  std::string to;
};

class FixtureProject {
 public:
  explicit FixtureProject(const std::vector<FixtureEdit>& edits = {});
  const TempTree& tree() const { return tree_; }
  std::string path(const std::string& relative) const { return tree_.path(relative); }
  std::expected<PreparedProject, PrepareProjectFailure> prepare(
      std::optional<HostLanguage> language = HostLanguage::R) const;

 private:
  TempTree tree_;
};

// The text of a file under tests/fixtures.
std::string fixture_text(const std::string& relative);

// The incomplete project of a failed preparation (a test failure otherwise).
const IncompleteProject& incomplete_project(
    const std::expected<PreparedProject, PrepareProjectFailure>& prepared);

}  // namespace quelt::testing
