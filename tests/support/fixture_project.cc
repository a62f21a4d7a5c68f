/*
 * Copies the fixture project into a scratch tree, applies the edits there and runs the preparation
 * on the copy, so the fixtures themselves are never written. Setup problems are reported as
 * non-fatal test failures.
 */
#include "support/fixture_project.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "adapters/project_source/reader_member_loader.h"
#include "adapters/project_source/project_source.h"
#include "adapters/project_source/resource_reader.h"
#include "core/project_preparation/prepare_project.h"

namespace quelt::testing {
namespace {

// Binary mode keeps line endings as they are on disk. A file that cannot be opened reads as empty
// text, with no error raised.
std::string fixture_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string fixture_text(const std::string& relative) {
  return fixture_file_text(std::string(QUELT_FIXTURES) + "/" + relative);
}

FixtureProject::FixtureProject(const std::vector<FixtureEdit>& edits) {
  const std::filesystem::path root = std::string(QUELT_FIXTURES) + "/project";
  for (const auto& file : std::filesystem::recursive_directory_iterator(root)) {
    if (!file.is_regular_file()) continue;
    tree_.write(std::filesystem::relative(file.path(), root).string(),
                fixture_file_text(file.path()));
  }
  // Edits run in the order given and each reads the current copy, so a second edit of the same
  // file sees the result of the first.
  for (const FixtureEdit& edit : edits) {
    std::string text = fixture_file_text(tree_.path(edit.file));
    if (edit.from.empty()) {
      text = edit.to;
    } else {
      // Only the first occurrence is replaced: "a" to "b" turns "a: a" into "b: a". If the text is
      // not found, the test fails and the file is written back unchanged.
      const std::size_t at = text.find(edit.from);
      EXPECT_NE(at, std::string::npos) << edit.file << " holds " << edit.from;
      if (at != std::string::npos) text.replace(at, edit.from.size(), edit.to);
    }
    tree_.write(edit.file, text);
  }
}

std::expected<PreparedProject, PrepareProjectFailure> FixtureProject::prepare(
    std::optional<HostLanguage> language) const {
  const std::string project = tree_.path("project.yaml");
  auto resources = open_entry_file_resources(project, project);
  EXPECT_TRUE(resources.has_value());
  ReaderMemberLoader loader(resources->reader, MemberLoaderState{resources->layer_sets});
  auto read = read_document_bytes(resources->reader, std::nullopt, project);
  EXPECT_TRUE(read.has_value());
  return prepare_project(loader, ProjectFileBytes{project, *read->content}, language);
}

const IncompleteProject& incomplete_project(
    const std::expected<PreparedProject, PrepareProjectFailure>& prepared) {
  // A successful preparation and a failure of another kind both end up as null here.
  const auto* failure = prepared.has_value()
                            ? nullptr
                            : std::get_if<prepare_project_failure::Incomplete>(&prepared.error());
  if (failure == nullptr) {
    ADD_FAILURE() << "the project did not end incomplete";
    // Static, so that the returned reference stays valid after the call.
    static const IncompleteProject kNone{};
    return kNone;
  }
  // The reference is reached through `prepared`, so the caller keeps that alive while using it.
  return *failure->project;
}

}  // namespace quelt::testing
