/*
 * Exercises the opening, refusal, comparison, release and reopening of publication targets, and
 * the wording of their errors. File targets are opened in real directory trees and hold a
 * directory descriptor, a file name and a recorded identity; host targets hold a provider and the
 * name it confirmed. The host tests script the provider's answers, so they can check both the
 * request sent and the handling of each reply. Every test builds the trees and providers it needs,
 * so none relies on another having run.
 */
#include "adapters/file_publication/publication_target.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/publication_fixture.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::TempTree;
using testing::open_absolute_target;

// Lets the tests name a target by its path beneath the tree's root. A refusal comes back as the
// error for the test to inspect.
std::expected<PublicationTarget, PublicationError> open_in(const TempTree& tree,
                                                           const std::string& relative) {
  return testing::open_target_in(tree, relative);
}

// These texts are compared in full, so any change of wording has to be made here as well.
TEST(PublicationErrors, DisplayTheirFixedTextsAndComposeCleanupFailures) {
  EXPECT_EQ(publication_error_text(
                PublicationError::host_failed(ResourceFailure::of(ResourceFailureKind::Rejected))),
            "host resource publication failed: resolver rejects the request");
  // An I/O failure's text says why, whether the system or a rule gave it.
  const std::vector<std::pair<IoFailure, std::string>> artifact_cases = {
      {io_failure_from_errno(ENOSPC), "No space left on device"},
      {io_failure_from_errno(EROFS), "Read-only file system"},
      {io_failure_from_errno(EMFILE), "Too many open files"},
      {IoFailure{IoFailureKind::WouldBlock, 0, kDirectoryLockedText},
       "publication directory is locked"},
  };
  // The prefix is the same for each failure and only the reason differs. The first three reasons
  // come from errno values, the last from the text carried in the failure itself.
  for (const auto& [failure, reason] : artifact_cases) {
    EXPECT_EQ(publication_error_text(PublicationError::artifact_failed(failure)),
              "artifact publication failed: " + reason);
  }
  // An unreachable target says what is in the way: a missing folder is
  // mended otherwise than a link.
  const std::vector<std::pair<ResourceProblem, std::string>> unreachable_cases = {
      {ResourceProblem::Missing, "a folder on its path does not exist"},
      {ResourceProblem::Symlink, "it or a folder on its path is a symbolic link"},
      {ResourceProblem::NotRegularFile,
       "it is not a regular file or a folder on its path is not a folder"},
  };
  for (const auto& [problem, reason] : unreachable_cases) {
    EXPECT_EQ(publication_error_text(PublicationError::target_unreachable(problem)),
              "publication target cannot be reached: " + reason);
  }
  // The limit is carried in the error but left out of its text. The value does not fit in 32 bits,
  // so it also needs a wider type on the way in.
  EXPECT_EQ(publication_error_text(PublicationError::output_byte_limit(10'737'418'241)),
            "publication output byte limit");
  // The original cause. The cleanup error below wraps it, so the reader still learns why
  // publication failed in the first place.
  const PublicationError changed = PublicationError::of(PublicationErrorKind::TargetChanged);
  // The composed text runs from the cause to the path that was left behind to the reason the
  // cleanup failed.
  const PublicationError cleanup =
      PublicationError::cleanup_failed(changed, "/out/.quelt-output-1-0.stage",
                                       IoFailure{IoFailureKind::Other, 0, kCandidateChangedText});
  EXPECT_EQ(publication_error_text(cleanup),
            "publication target changed; temporary cleanup failed beneath selected parent at "
            "/out/.quelt-output-1-0.stage: temporary candidate identity changed");
  // A cleanup failure wrapping another keeps the whole chain of causes.
  const PublicationError twice = PublicationError::cleanup_failed(
      cleanup, "/b", IoFailure{IoFailureKind::Other, 0, kStagingDirectoryChangedText});
  EXPECT_EQ(publication_error_text(twice),
            publication_error_text(cleanup) +
                "; temporary cleanup failed beneath selected parent at /b: "
                "temporary directory identity unconfirmed or changed");
  // Equality has to look through the wrapped causes: an error equals itself, and one with a
  // further cleanup failure around it differs from the one inside.
  EXPECT_EQ(twice, twice);
  EXPECT_NE(twice, cleanup);
}

TEST(FileTargets, OpenByHandleBelowTheRoot) {
  TempTree tree;
  tree.write("out/sub/dm.csv", "old");
  tree.write("top.csv", "old");

  auto nested = open_in(tree, "out/sub/dm.csv");
  ASSERT_TRUE(nested.has_value());
  // std::get throws if the target holds the other alternative, so this also checks that a file
  // location gives a file target.
  const auto& file = std::get<FileTarget>(*nested);
  EXPECT_EQ(file.parent, tree.path("out/sub"));
  EXPECT_EQ(file.name, "dm.csv");
  EXPECT_EQ(file.path, tree.path("out/sub/dm.csv"));
  // Checks the descriptor and not just the stored path: the identity read from the open handle
  // must equal that of "sub" looked up from its parent. The root handle is a temporary that lives
  // until the end of this statement, long enough for the lookup.
  EXPECT_EQ(file_identity(file.directory.get())->identity,
            probe_child(open_root_directory(tree.path("out")).value().get(), "sub")->identity);

  // Directly in the root: a duplicate of the root's descriptor, no walk.
  auto top = open_in(tree, "top.csv");
  ASSERT_TRUE(top.has_value());
  // With no folder in between, the parent is the root itself.
  EXPECT_EQ(std::get<FileTarget>(*top).parent, tree.root());
  // An absent target is accepted: it will be created.
  EXPECT_TRUE(open_in(tree, "out/new.csv").has_value());
}

TEST(FileTargets, RefuseWhatCannotBePublished) {
  TempTree tree;
  // The tree holds one obstacle for each unreachable case: a file where a folder is needed, a
  // folder where the file should be, a link to a folder and a link to a file. Both links point at
  // things that exist, so a refusal is due to the link and not to a missing end.
  tree.write("file", "x");
  tree.mkdir("out/dm.csv");
  tree.write("real/dm.csv", "x");
  tree.symlink(tree.path("real"), "link");
  tree.symlink(tree.path("real/dm.csv"), "out/link.csv");
  // The problem has meaning only for TargetUnreachable; cases with an invalid name leave it at its
  // default.
  struct Case {
    std::string relative;
    PublicationErrorKind kind;
    ResourceProblem problem = ResourceProblem::Missing;
  };
  // The last three are refused for their names. A trailing dot and the device name NUL cause
  // trouble on Windows, yet they are refused on this file system too, and ".." is refused although
  // out/../dm.csv would stay inside the tree.
  const std::vector<Case> cases = {
      {"absent/dm.csv", PublicationErrorKind::TargetUnreachable, ResourceProblem::Missing},
      {"file/dm.csv", PublicationErrorKind::TargetUnreachable, ResourceProblem::NotRegularFile},
      {"link/dm.csv", PublicationErrorKind::TargetUnreachable, ResourceProblem::Symlink},
      {"out/dm.csv", PublicationErrorKind::TargetUnreachable, ResourceProblem::NotRegularFile},
      {"out/link.csv", PublicationErrorKind::TargetUnreachable, ResourceProblem::Symlink},
      {"out/dm.csv.", PublicationErrorKind::InvalidExplicitTarget},
      {"out/NUL", PublicationErrorKind::InvalidExplicitTarget},
      {"out/../dm.csv", PublicationErrorKind::InvalidExplicitTarget},
  };
  for (const Case& c : cases) {
    auto opened = open_in(tree, c.relative);
    ASSERT_FALSE(opened.has_value()) << c.relative;
    EXPECT_EQ(opened.error().kind, c.kind) << c.relative;
    // The problem is compared only where the kind gives it a meaning.
    if (c.kind == PublicationErrorKind::TargetUnreachable) {
      EXPECT_EQ(opened.error().problem, c.problem) << c.relative;
    }
  }
  // A NUL in the caller's text, and a location without components.
  EXPECT_EQ(open_publication_target(OutputLocation(testing::output_location_in(tree, "x.csv")),
                                    std::string("a\0b", 3))
                .error()
                .kind,
            PublicationErrorKind::InvalidExplicitTarget);
  // Starts from a usable location and removes its components, so that their absence is the one
  // thing wrong.
  FileOutputLocation empty = testing::output_location_in(tree, "x.csv");
  empty.components.clear();
  EXPECT_EQ(open_publication_target(OutputLocation(std::move(empty)), "x.csv").error().kind,
            PublicationErrorKind::InvalidExplicitTarget);
}

TEST(FileTargets, DuplicatesNameOneFileInOneDirectory) {
  TempTree tree;
  tree.mkdir("out");
  tree.mkdir("other");
  tree.symlink(tree.path("out"), "alias");
  // Opened twice on purpose: each target has its own descriptor, so a match must come from the
  // directory's identity and the name, not from equal descriptor numbers.
  auto first = open_in(tree, "out/dm.csv");
  auto same = open_in(tree, "out/dm.csv");
  auto elsewhere = open_in(tree, "other/dm.csv");
  auto cased = open_in(tree, "out/DM.csv");
  // All four must be open before any is dereferenced below.
  ASSERT_TRUE(first && same && elsewhere && cased);
  EXPECT_TRUE(publication_targets_duplicate(*first, *same).value());
  EXPECT_FALSE(publication_targets_duplicate(*first, *elsewhere).value());
  // Names that differ in letter case are two files on these file systems.
  EXPECT_FALSE(publication_targets_duplicate(*first, *cased).value());

  // The same directory reached by its canonical path.
  auto absolute = open_absolute_target(tree.path("alias/dm.csv"), tree.path("alias/dm.csv"));
  ASSERT_TRUE(absolute.has_value());
  // The stored parent is the resolved path, out, and not the alias that was asked for.
  EXPECT_EQ(absolute->parent, tree.path("out"));
  // Opening by absolute path and opening below the tree's root must agree on the same file, or one
  // output could be written twice under two spellings.
  EXPECT_TRUE(same_publication_target(std::get<FileTarget>(*first), *absolute).value());
}

TEST(FileTargets, AbsoluteTargetsNeedAnAbsoluteFileName) {
  TempTree tree;
  tree.mkdir("out");
  tree.write("file", "x");
  // In turn: a path that is not absolute, a last component of ".", a file name with a trailing
  // space, and a path that ends in a slash and so names no file.
  for (const std::string& path :
       {std::string("relative.csv"), tree.path("out/."), tree.path("out/dm.csv "),
        tree.path("out/")}) {
    auto opened = open_absolute_target(path, path);
    ASSERT_FALSE(opened.has_value()) << path;
    EXPECT_EQ(opened.error().kind, PublicationErrorKind::InvalidExplicitTarget) << path;
  }
  // A folder that is missing, or is a file, is named as what is in the way.
  const std::pair<std::string, ResourceProblem> unreachable[] = {
      {tree.path("absent/dm.csv"), ResourceProblem::Missing},
      {tree.path("file/dm.csv"), ResourceProblem::NotRegularFile},
  };
  // These paths are well formed, so the error changes from an invalid target to an unreachable
  // one, with the obstacle named.
  for (const auto& [path, problem] : unreachable) {
    auto opened = open_absolute_target(path, path);
    ASSERT_FALSE(opened.has_value()) << path;
    EXPECT_EQ(opened.error().kind, PublicationErrorKind::TargetUnreachable) << path;
    EXPECT_EQ(opened.error().problem, problem) << path;
  }
}

TEST(FileTargets, ATargetBelowANamedFolderFollowsNoLinkUnderIt) {
  TempTree tree;
  // Two links take different roles: alias stands for the named folder itself, while linked lies
  // inside that folder and leads out of it.
  tree.mkdir("out/sub");
  tree.mkdir("elsewhere");
  tree.symlink(tree.path("out"), "alias");
  tree.symlink(tree.path("elsewhere"), "out/linked");
  // The named folder is taken as its path resolves...
  auto named = open_target_below(tree.path("alias"), std::vector<std::string>{"sub", "dm.yaml"},
                                 tree.path("alias/sub/dm.yaml"));
  ASSERT_TRUE(named.has_value());
  // The link in the named folder has been resolved, so alias/sub is recorded as out/sub.
  EXPECT_EQ(named->parent, tree.path("out/sub"));
  // ...but a link below it is in the way, not followed.
  auto below = open_target_below(tree.path("out"), std::vector<std::string>{"linked", "dm.yaml"},
                                 tree.path("out/linked/dm.yaml"));
  ASSERT_FALSE(below.has_value());
  EXPECT_EQ(below.error().kind, PublicationErrorKind::TargetUnreachable);
  // The link's destination exists, so reporting Symlink shows that the walk stopped at the link
  // itself.
  EXPECT_EQ(below.error().problem, ResourceProblem::Symlink);
}

// A target can give up its descriptor while it waits and get one back later. The path alone would
// not do for that, since another folder may have taken its place, so the recorded identity
// decides.
TEST(FileTargets, AReleasedTargetReopensOnlyItsOwnFolder) {
  TempTree tree;
  tree.mkdir("out");
  const std::string path = tree.path("out/dm.csv");
  auto opened = open_absolute_target(path, path);
  ASSERT_TRUE(opened.has_value());
  PublicationTarget target(*std::move(opened));
  // Closes the directory handle but keeps the path and the identity, which the reopening below
  // needs.
  release_publication_target(target);
  EXPECT_FALSE(std::get<FileTarget>(target).directory.valid());

  auto reopened = reopen_publication_target(target);
  ASSERT_TRUE(reopened.has_value());
  const FileTarget& file = std::get<FileTarget>(*reopened);
  ASSERT_TRUE(file.directory.valid());
  // The new descriptor must lead to the folder whose identity was recorded when the target was
  // first opened.
  EXPECT_EQ(file_identity(file.directory.get())->identity, std::get<FileTarget>(target).identity);
  // The copy's descriptor is its own: the kept target still holds none.
  EXPECT_FALSE(std::get<FileTarget>(target).directory.valid());

  // A folder put in the place of the one the target was opened in, or none
  // at all, is not written to.
  ASSERT_EQ(::rename(tree.path("out").c_str(), tree.path("old").c_str()), 0);
  // The folder is now gone from its path. On reopening this counts as a changed target, whereas a
  // first opening reports a missing folder as unreachable.
  EXPECT_EQ(reopen_publication_target(target).error().kind, PublicationErrorKind::TargetChanged);
  // The first folder was renamed and not deleted, so it still exists and its identity cannot be
  // given to the new one. The path is the same again, but reopening must still refuse.
  tree.mkdir("out");
  EXPECT_EQ(reopen_publication_target(target).error().kind, PublicationErrorKind::TargetChanged);
}

using testing::ScriptedProvider;

TEST(HostTargets, AskTheProviderToResolveTheName) {
  // A scripted reply and the error it should lead to; no error means that the target opens.
  struct Case {
    std::string label;
    std::expected<ResourceResponse, ResourceFailure> answer;
    std::optional<PublicationError> error;
  };
  ResourceResponse confirmed;
  confirmed.name = "memory:/out/dm.csv";
  ResourceResponse renamed;
  renamed.name = "memory:/out/other.csv";
  // The right name, but with content attached. A reply to a resolve request should carry none, so
  // this must be refused even though the name matches.
  ResourceResponse with_content = confirmed;
  with_content.content = std::make_shared<const std::string>("x");
  // Provider failures that describe the entry become the same unreachable problems that file
  // targets report: a junction counts as a link, a directory as not a regular file. A cancellation
  // is passed on unchanged, and a reply that does not confirm the request is treated as Changed.
  const std::vector<Case> cases = {
      {"confirmed", confirmed, std::nullopt},
      {"missing", std::unexpected(ResourceFailure::of(ResourceFailureKind::Missing)),
       PublicationError::target_unreachable(ResourceProblem::Missing)},
      {"junction", std::unexpected(ResourceFailure::entry_of(EntryKind::Junction)),
       PublicationError::target_unreachable(ResourceProblem::Symlink)},
      {"directory", std::unexpected(ResourceFailure::entry_of(EntryKind::Directory)),
       PublicationError::target_unreachable(ResourceProblem::NotRegularFile)},
      {"cancelled", std::unexpected(ResourceFailure::of(ResourceFailureKind::Cancelled)),
       PublicationError::host_failed(ResourceFailure::of(ResourceFailureKind::Cancelled))},
      {"renamed", renamed,
       PublicationError::host_failed(ResourceFailure::of(ResourceFailureKind::Changed))},
      {"content", with_content,
       PublicationError::host_failed(ResourceFailure::of(ResourceFailureKind::Changed))},
  };
  for (const Case& c : cases) {
    // The request's texts are views of the location, kept as copies here.
    std::vector<std::tuple<ResourceOperation, ResourceClass, std::string, bool>> seen;
    // The lambda refers to this round's case and list, so the provider must not be called after
    // the round ends.
    auto provider = std::make_shared<ScriptedProvider>([&](const ResourceRequest& request) {
      seen.emplace_back(request.operation, request.resource_class,
                        std::string(request.expected.value_or("")), request.limit.has_value());
      return c.answer;
    });
    // The last text is the name the provider is expected to confirm; it is what arrives as the
    // request's expected name.
    const OutputLocation location(
        HostOutputLocation{provider, "/study/spec.yaml", "out/dm.csv", "memory:/out/dm.csv"});
    auto opened = open_publication_target(location, "out/dm.csv");
    // Exactly one request, also when the reply is a failure, so nothing is retried. Being fatal,
    // it also guards the element access below.
    ASSERT_EQ(seen.size(), 1u);
    // The request asks to resolve the name, with no limit set.
    EXPECT_EQ(seen[0], std::make_tuple(ResourceOperation::Resolve, ResourceClass::Other,
                                       std::string("memory:/out/dm.csv"), false));
    if (!c.error) {
      ASSERT_TRUE(opened.has_value()) << c.label;
      const auto& host = std::get<HostTarget>(*opened);
      // The target keeps the very provider that confirmed the name, not another one of the same
      // kind.
      EXPECT_EQ(host.provider, provider);
      EXPECT_EQ(host.resolved_name, "memory:/out/dm.csv");
      continue;
    }
    ASSERT_FALSE(opened.has_value()) << c.label;
    // Compares the whole error, so for host failures the wrapped provider failure must match as
    // well as the kind.
    EXPECT_EQ(opened.error(), *c.error) << c.label;
  }
}

TEST(HostTargets, DuplicateOnlyWithTheSameProviderAndName) {
  // Confirms whatever name it is asked for, so each opening below succeeds and only the comparison
  // is tested. The dereference relies on the request carrying an expected name, as the test above
  // checks.
  auto confirm =
      [](const ResourceRequest& request) -> std::expected<ResourceResponse, ResourceFailure> {
    ResourceResponse response;
    response.name = std::string(*request.expected);
    return response;
  };
  auto provider = std::make_shared<ScriptedProvider>(confirm);
  auto another = std::make_shared<ScriptedProvider>(confirm);
  // value() throws if the target was refused, which fails the test at once instead of comparing a
  // target that does not exist.
  auto open_host = [](std::shared_ptr<ResourceProvider> p, std::string name) {
    return open_publication_target(OutputLocation(HostOutputLocation{p, "/b", "x", name}), "x")
        .value();
  };
  const PublicationTarget a = open_host(provider, "memory:a");
  EXPECT_TRUE(publication_targets_duplicate(a, open_host(provider, "memory:a")).value());
  EXPECT_FALSE(publication_targets_duplicate(a, open_host(provider, "memory:b")).value());
  // Two providers may use the same name for different things, so equal names do not make a
  // duplicate when the providers differ.
  EXPECT_FALSE(publication_targets_duplicate(a, open_host(another, "memory:a")).value());
  TempTree tree;
  auto file = open_in(tree, "a.csv");
  ASSERT_TRUE(file.has_value());
  // A file target and a host target are not duplicates of each other, and comparing them gives a
  // plain false and not an error.
  EXPECT_FALSE(publication_targets_duplicate(a, *file).value());
}

}  // namespace
}  // namespace quelt
