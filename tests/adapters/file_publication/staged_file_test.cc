#include "adapters/file_publication/staged_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/publication_fixture.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::file_target_in;
using testing::file_text;
using testing::staging_leftovers;
using testing::TempTree;

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// The counter value in a staging name ".quelt-output-<pid>-<n>.stage".
std::uint64_t staging_counter_of(const std::string& name) {
  const std::size_t dash = name.rfind('-');
  return std::stoull(name.substr(dash + 1, name.size() - dash - 1 - 6));
}

std::string staging_name_at(std::uint64_t counter) {
  return ".quelt-output-" + std::to_string(::getpid()) + "-" + std::to_string(counter) + ".stage";
}

TEST(StagedFiles, PublishByRenameFromAPrivateStaging) {
  TempTree tree;
  tree.write("out/dm.csv", "old");
  ::chmod(tree.path("out/dm.csv").c_str(), 0640);
  const FileTarget target = file_target_in(tree, "out/dm.csv");
  PublicationLocks locks;
  auto staged = stage_file_bytes(target, locks, target.path, "new content");
  ASSERT_TRUE(staged.has_value()) << publication_error_text(staged.error());
  // Nobody else can look into the staging while it exists, and the target
  // still holds the old bytes.
  const std::string staging = staging_path(*staged);
  EXPECT_EQ(staging, tree.path("out/" + staged->staging_name));
  EXPECT_EQ(mode_of(staging), 0700u);
  EXPECT_EQ(mode_of(staging + "/candidate.part"), 0600u);
  EXPECT_EQ(staged->written, 11u);
  EXPECT_EQ(file_text(tree.path("out/dm.csv")), "old");

  ASSERT_TRUE(commit_staged_file(target, std::move(*staged)).has_value());
  EXPECT_EQ(file_text(tree.path("out/dm.csv")), "new content");
  // The published file keeps the permissions of the file it replaced.
  EXPECT_EQ(mode_of(tree.path("out/dm.csv")), 0640u);
  EXPECT_TRUE(staging_leftovers(tree.path("out")).empty());

  // A new file gets the permissions of any newly created file; an empty
  // buffer publishes an empty file. The write takes a lock of its own, so
  // the save's lock is released first.
  locks.release();
  const FileTarget fresh = file_target_in(tree, "out/ae.csv");
  ASSERT_TRUE(write_fixed_file_windows(fresh, fresh.path, "").has_value());
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(mode_of(tree.path("out/ae.csv")), 0666u & ~mask);
  EXPECT_EQ(file_text(tree.path("out/ae.csv")), "");
}

// The open descriptors of the process whose file has no name left and was
// once at `path`.
int held_removed_files(const std::string& path) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string named = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && named == path + " (deleted)") ++count;
  }
  return count;
}

// A save that replaces a large file renames over it without waiting for its
// blocks to be freed: the file is held without a name and later stagings
// free it. A file that another link still names is never cut.
TEST(StagedFiles, ALargeReplacedFileIsFreedByLaterStagingsUnlessAnotherNameKeepsIt) {
  TempTree tree;
  const std::string large(std::size_t{12} << 20, 'x');
  PublicationLocks locks;
  const auto save = [&](const std::string& relative, const std::string& bytes) {
    const FileTarget target = file_target_in(tree, relative);
    auto staged = stage_file_bytes(target, locks, target.path, bytes);
    ASSERT_TRUE(staged.has_value()) << publication_error_text(staged.error());
    ASSERT_TRUE(commit_staged_file(target, std::move(*staged)).has_value());
    locks.release();
  };

  tree.write("out/lb.csv", large);
  save("out/lb.csv", "new");
  EXPECT_EQ(file_text(tree.path("out/lb.csv")), "new");
  EXPECT_EQ(held_removed_files(tree.path("out/lb.csv")), 1);
  for (int piece = 0; piece < 4 && held_removed_files(tree.path("out/lb.csv")) > 0; ++piece) {
    save("out/other.csv", "x");
  }
  EXPECT_EQ(held_removed_files(tree.path("out/lb.csv")), 0);

  tree.write("out/vs.csv", large);
  ASSERT_EQ(::link(tree.path("out/vs.csv").c_str(), tree.path("out/vs-copy.csv").c_str()), 0);
  save("out/vs.csv", "new");
  for (int piece = 0; piece < 4; ++piece) save("out/other.csv", "x");
  EXPECT_EQ(file_text(tree.path("out/vs.csv")), "new");
  EXPECT_EQ(file_text(tree.path("out/vs-copy.csv")), large);
  EXPECT_TRUE(staging_leftovers(tree.path("out")).empty());
}

// A new file follows the creation mask even when the process has no
// descriptor left while the candidate is published.
TEST(StagedFiles, NewFileFollowsTheMaskWithoutAFreeDescriptor) {
  TempTree tree;
  tree.mkdir("out");
  const FileTarget target = file_target_in(tree, "out/dm.csv");
  const mode_t mask = ::umask(077);
  PublicationLocks locks;
  auto staged = stage_file_bytes(target, locks, target.path, "new");
  ASSERT_TRUE(staged.has_value()) << publication_error_text(staged.error());
  // The lowest free descriptor becomes the limit: every open fails.
  const int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit limits{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
  rlimit lowered = limits;
  lowered.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  auto committed = commit_staged_file(target, std::move(*staged));
  ::setrlimit(RLIMIT_NOFILE, &limits);
  ::umask(mask);
  ASSERT_TRUE(committed.has_value()) << publication_error_text(committed.error());
  EXPECT_EQ(mode_of(tree.path("out/dm.csv")), 0600u);
  EXPECT_TRUE(staging_leftovers(tree.path("out")).empty());
}

TEST(StagedFiles, RefuseAnotherPathTextAndBuffersOverTheBudget) {
  TempTree tree;
  tree.mkdir("out");
  const FileTarget target = file_target_in(tree, "out/dm.csv");
  PublicationLocks locks;
  EXPECT_EQ(stage_file_bytes(target, locks, "out/dm.csv", "x").error().kind,
            PublicationErrorKind::PathMismatch);
  EXPECT_EQ(stage_candidate(target, locks, tree.path("out//dm.csv")).error().kind,
            PublicationErrorKind::PathMismatch);
  // The size is refused before anything is read or created.
  const char byte = 'x';
  const std::string_view oversized(&byte, kOutputBytesLimit + 1);
  EXPECT_EQ(stage_file_bytes(target, locks, target.path, oversized).error(),
            PublicationError::output_byte_limit(kOutputBytesLimit + 1));
  EXPECT_TRUE(staging_leftovers(tree.path("out")).empty());

  // The budget counts every write: exactly the limit passes, one byte more
  // fails and removes the staging; a total that overflows has no amount.
  auto staged = stage_candidate(target, locks, target.path);
  ASSERT_TRUE(staged.has_value());
  staged->written = kOutputBytesLimit - 1;
  ASSERT_TRUE(write_staged_bytes(*staged, "x").has_value());
  EXPECT_EQ(write_staged_bytes(*staged, "x").error(),
            PublicationError::output_byte_limit(kOutputBytesLimit + 1));
  EXPECT_TRUE(staging_leftovers(tree.path("out")).empty());
  auto again = stage_candidate(target, locks, target.path);
  ASSERT_TRUE(again.has_value());
  again->written = UINT64_MAX;
  EXPECT_EQ(write_staged_bytes(*again, "x").error(),
            PublicationError::output_byte_limit(std::nullopt));
}

TEST(StagedFiles, StagingNamesSkipTheTargetAndGiveUpAfter64Tries) {
  TempTree tree;
  tree.mkdir("out");
  PublicationLocks locks;
  const FileTarget first = file_target_in(tree, "out/dm.csv");
  auto probe = stage_candidate(first, locks, first.path);
  ASSERT_TRUE(probe.has_value());
  const std::uint64_t next = staging_counter_of(probe->staging_name) + 1;

  // A target named like the next staging directory makes that name skipped.
  const FileTarget same_name = file_target_in(tree, "out/" + staging_name_at(next));
  auto skipped = stage_candidate(same_name, locks, same_name.path);
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(skipped->staging_name, staging_name_at(next + 1));

  // Leftovers of a process that ended without cleaning up take every name
  // the next 64 tries would use.
  for (std::uint64_t counter = next + 2; counter < next + 2 + 64; ++counter) {
    tree.mkdir("out/" + staging_name_at(counter));
  }
  EXPECT_EQ(stage_candidate(first, locks, first.path).error().kind,
            PublicationErrorKind::TemporaryNamesExist);
  // The leftovers are not touched; the names after them are free again.
  EXPECT_EQ(staging_leftovers(tree.path("out")).size(), 2u + 64u);
  EXPECT_TRUE(stage_candidate(first, locks, first.path).has_value());
}

TEST(StagedFiles, RemoveOnlyWhatTheyCreated) {
  TempTree tree;
  tree.write("out/dm.csv", "old");
  const FileTarget target = file_target_in(tree, "out/dm.csv");
  PublicationLocks locks;
  auto staged = stage_candidate(target, locks, target.path);
  ASSERT_TRUE(staged.has_value());
  ASSERT_TRUE(write_staged_bytes(*staged, "new").has_value());
  // Another file put in place of the candidate before finishing.
  const std::string staging = staging_path(*staged);
  std::filesystem::remove(staging + "/candidate.part");
  tree.write("out/" + staged->staging_name + "/candidate.part", "foreign");

  auto finished = finish_staged_file(std::move(*staged));
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(publication_error_text(finished.error()),
            "publication target changed; temporary cleanup failed beneath selected parent at " +
                staging + ": temporary candidate identity changed");
  EXPECT_EQ(file_text(staging + "/candidate.part"), "foreign");
  EXPECT_EQ(file_text(tree.path("out/dm.csv")), "old");
}

TEST(StagedFiles, ACommitRefusedLeavesTheTargetAsItWas) {
  TempTree tree;
  tree.write("out/dm.csv", "old");
  tree.write("out/ae.csv", "old");
  const FileTarget replaced = file_target_in(tree, "out/dm.csv");
  const FileTarget swapped = file_target_in(tree, "out/ae.csv");
  PublicationLocks locks;
  auto first = stage_file_bytes(replaced, locks, replaced.path, "new");
  auto second = stage_file_bytes(swapped, locks, swapped.path, "new");
  ASSERT_TRUE(first && second);

  // The target became a directory between staging and commit.
  std::filesystem::remove(tree.path("out/dm.csv"));
  tree.write("out/dm.csv/keep", "k");
  auto refused = commit_staged_file(replaced, std::move(*first));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), PublicationError::target_unreachable(ResourceProblem::NotRegularFile));
  EXPECT_EQ(file_text(tree.path("out/dm.csv/keep")), "k");

  // The candidate was moved away and another file put in its place.
  const std::string staging = staging_path(*second);
  std::filesystem::rename(staging + "/candidate.part", tree.path("moved"));
  tree.write("out/" + second->staging_name + "/candidate.part", "other");
  auto changed = commit_staged_file(swapped, std::move(*second));
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().kind, PublicationErrorKind::CleanupFailed);
  EXPECT_EQ(changed.error().inner->kind, PublicationErrorKind::TargetChanged);
  EXPECT_EQ(file_text(tree.path("out/ae.csv")), "old");
  std::filesystem::remove_all(staging);
  EXPECT_TRUE(staging_leftovers(tree.path("out")).empty());
}

// Runs `body` in a child process and gives its exit status.
template <typename Body>
int in_child(Body body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StagedFiles, AWriteFailingMidwayLeavesNoHalfWrittenFile) {
  TempTree tree;
  tree.write("out/dm.csv", "old");
  const std::string big(1 << 20, 'x');
  // The file size limit lets the first writes through and refuses the rest,
  // as a full disk would.
  const int status = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    const FileTarget target = file_target_in(tree, "out/dm.csv");
    PublicationLocks locks;
    auto staged = stage_file_bytes(target, locks, target.path, big);
    if (staged) return 11;
    if (staged.error().kind != PublicationErrorKind::ArtifactFailed) return 12;
    if (publication_error_text(staged.error()) != "artifact publication failed: File too large") {
      return 13;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(file_text(tree.path("out/dm.csv")), "old");
  EXPECT_TRUE(staging_leftovers(tree.path("out")).empty());
}

// Short of descriptors, any step of staging may fail to open what it needs:
// whichever it is, the failure names the cause and no staging is left.
TEST(StagedFiles, RunningOutOfDescriptorsLeavesNoStaging) {
  TempTree tree;
  tree.write("out/dm.csv", "old");
  constexpr int kStaged = 1;
  int status = 0;
  for (std::size_t spare = 0; spare <= 8 && status != kStaged; ++spare) {
    status = in_child([&] {
      const FileTarget target = file_target_in(tree, "out/dm.csv");
      PublicationLocks locks;
      // Every descriptor but `spare` is taken.
      rlimit limit{};
      if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
      limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 64);
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
      std::vector<int> taken;
      for (int fd = 0; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
      if (errno != EMFILE || taken.size() < spare) return 11;
      for (std::size_t i = 0; i < spare; ++i) {
        ::close(taken.back());
        taken.pop_back();
      }
      auto staged = stage_candidate(target, locks, target.path);
      if (staged) return kStaged;
      const std::string text = publication_error_text(staged.error());
      return text == "artifact publication failed: Too many open files" ? 0 : 12;
    });
    EXPECT_TRUE(status == 0 || status == kStaged) << spare << " spare: " << status;
    EXPECT_TRUE(staging_leftovers(tree.path("out")).empty()) << spare << " spare";
  }
  EXPECT_EQ(status, kStaged);
  EXPECT_EQ(file_text(tree.path("out/dm.csv")), "old");
}

TEST(PublicationLocks, OneSaveAtATimePerDirectory) {
  TempTree tree;
  tree.mkdir("a");
  tree.mkdir("b");
  const FileTarget dm = file_target_in(tree, "a/dm.csv");
  const FileTarget ae = file_target_in(tree, "a/ae.csv");
  const FileTarget lb = file_target_in(tree, "a/lb.csv");
  const FileTarget other = file_target_in(tree, "b/dm.csv");
  PublicationLocks save;
  auto first = stage_candidate(dm, save, dm.path);
  auto second = stage_candidate(ae, save, ae.path);
  auto third = stage_candidate(lb, save, lb.path);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(save.size(), 1u);
  auto elsewhere = stage_candidate(other, save, other.path);
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_EQ(save.size(), 2u);

  // Another save of the same directory fails at once.
  PublicationLocks another;
  auto locked = stage_candidate(dm, another, dm.path);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error(), PublicationError::artifact_failed(
                                IoFailure{IoFailureKind::WouldBlock, 0, kDirectoryLockedText}));
  save.release();
  EXPECT_TRUE(stage_candidate(dm, another, dm.path).has_value());
}

TEST(PublicationLocks, ASecondProcessWaitsForNothing) {
  TempTree tree;
  tree.write("out/dm.csv", "old");
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Holds the directory's lock with a staged output until told to end,
    // then ends without releasing anything.
    const FileTarget target = file_target_in(tree, "out/dm.csv");
    PublicationLocks locks;
    auto staged = stage_file_bytes(target, locks, target.path, "child");
    const char signal = staged ? 'y' : 'n';
    (void)!::write(ready[1], &signal, 1);
    char ignored = 0;
    (void)!::read(done[0], &ignored, 1);
    ::_exit(0);
  }
  char signal = 0;
  ASSERT_EQ(::read(ready[0], &signal, 1), 1);
  ASSERT_EQ(signal, 'y');

  const FileTarget target = file_target_in(tree, "out/dm.csv");
  PublicationLocks locks;
  auto racing = stage_file_bytes(target, locks, target.path, "parent");
  ASSERT_FALSE(racing.has_value());
  EXPECT_EQ(racing.error().io.text, kDirectoryLockedText);
  EXPECT_EQ(racing.error().io.kind, IoFailureKind::WouldBlock);

  // The lock goes with the process that held it.
  (void)!::write(done[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  auto staged = stage_file_bytes(target, locks, target.path, "parent");
  ASSERT_TRUE(staged.has_value());
  ASSERT_TRUE(commit_staged_file(target, std::move(*staged)).has_value());
  EXPECT_EQ(file_text(tree.path("out/dm.csv")), "parent");
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

}  // namespace
}  // namespace quelt
