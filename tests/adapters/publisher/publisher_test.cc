/*
 * Checks how outputs are staged, published and discarded, for files on disk and for targets served
 * by a host provider. An output is first staged in chunks while a callback may stop it, and only
 * publishing changes the target. save_outputs does this for several outputs, staging them all
 * before it publishes the first. The tests follow each failure to its end: old content stays until
 * publication, stagings are released, and the error tells how far the save got. File tests use a
 * temporary tree, host tests a scripted provider that records its operations.
 */
#include "adapters/publisher/publisher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal_error.h"
#include "support/publication_fixture.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

using testing::file_target_in;
using testing::file_text;
using testing::ScriptedProvider;
using testing::staging_leftovers;
using testing::TempTree;

// Content is shared and immutable, so a test can hand the same bytes to several stagings and still
// compare against them afterwards.
SharedBytes bytes_of(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// A callback with one fixed answer. When asked is given, it collects the indexes in call order and
// must outlive the callback, which keeps only the pointer.
ChunkCallback always(ChunkAnswer answer, std::vector<std::uint64_t>* asked = nullptr) {
  return [answer, asked](std::uint64_t index) -> std::expected<ChunkAnswer, PublicationError> {
    if (asked) asked->push_back(index);
    return answer;
  };
}

TEST(OutputChunks, CutAtWellFormedEndsOnly) {
  struct Case {
    std::vector<std::uint64_t> ends;
    std::vector<OutputChunk> chunks;
  };
  // For 25 bytes, ends 10, 10, 25 give three chunks, the middle one empty. The last three cases go
  // back to one whole chunk: the ends fall from 10 to 5, stop at 20 short of the size, or are
  // absent.
  const std::vector<Case> cases = {
      {{10, 10, 25}, {{0, 10}, {10, 10}, {10, 25}}},
      {{25}, {{0, 25}}},
      {{10, 5, 25}, {{0, 25}}},
      {{10, 20}, {{0, 25}}},
      {{}, {{0, 25}}},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_output_chunks(25, c.ends), c.chunks);
}

TEST(Publisher, StagesFileOutputsChunkByChunk) {
  TempTree tree;
  tree.write("out/dm.csv", "old");
  const PublicationTarget target = file_target_in(tree, "out/dm.csv");
  const std::string path = tree.path("out/dm.csv");
  const SharedBytes content = bytes_of("0123456789abcdefghijklmno");
  const std::vector<std::uint64_t> ends = {10, 10, 25};

  std::vector<std::uint64_t> asked;
  PublicationLocks locks;
  auto staged =
      stage_output_file(target, locks, path, content, ends, always(ChunkAnswer::Continue, &asked));
  ASSERT_TRUE(staged.has_value());
  // There is no question before chunk 0, and the empty chunk 1 is asked about like the others.
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{1, 2}));
  // Staging must leave the target readable with its old content until the publish below.
  EXPECT_EQ(file_text(path), "old");
  ASSERT_TRUE(publish_staged_file(target, std::move(*staged)).has_value());
  EXPECT_EQ(file_text(path), "0123456789abcdefghijklmno");

  // Ends that do not describe the content: one chunk, no question asked.
  asked.clear();
  const std::vector<std::uint64_t> malformed = {10, 5, 25};
  auto whole = stage_output_file(target, locks, path, content, malformed,
                                 always(ChunkAnswer::Continue, &asked));
  ASSERT_TRUE(whole.has_value());
  EXPECT_TRUE(asked.empty());
  // A staged output has to end in either a publish or a discard; the discard takes it over and
  // removes its file.
  ASSERT_TRUE(discard_staged_output(target, std::move(*whole)).has_value());
  EXPECT_TRUE(staging_leftovers(tree.path("out")).empty());
}

TEST(Publisher, AStoppedOrFailedStagingLeavesNothingBehind) {
  TempTree tree;
  tree.write("out/dm.csv", "old");
  const PublicationTarget target = file_target_in(tree, "out/dm.csv");
  const std::string path = tree.path("out/dm.csv");
  const SharedBytes content = bytes_of("0123456789abcdefghijklmno");
  const std::vector<std::uint64_t> ends = {10, 10, 25};
  PublicationLocks locks;

  auto stopped = stage_output_file(target, locks, path, content, ends, always(ChunkAnswer::Stop));
  ASSERT_FALSE(stopped.has_value());
  // The first question comes before chunk 1, so the staging is under way when Stop arrives. A stop
  // is its own alternative in the error, distinct from a PublicationError.
  EXPECT_TRUE(std::holds_alternative<StageCancelled>(stopped.error()));
  EXPECT_TRUE(staging_leftovers(tree.path("out")).empty());

  const PublicationError refusal = PublicationError::of(PublicationErrorKind::TargetChanged);
  auto failed =
      stage_output_file(target, locks, path, content, ends,
                        [&](std::uint64_t) -> std::expected<ChunkAnswer, PublicationError> {
                          // An error from the callback ends the staging as Stop does, but must
                          // come back unchanged, not as StageCancelled.
                          return std::unexpected(refusal);
                        });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(std::get<PublicationError>(failed.error()), refusal);
  EXPECT_TRUE(staging_leftovers(tree.path("out")).empty());
  EXPECT_EQ(file_text(path), "old");
}

TEST(Publisher, LargeChunksAreWrittenInPiecesAskedBeforeEach) {
  constexpr std::uint64_t piece = kStagedPieceBytes;
  struct Case {
    const char* name;
    std::uint64_t size;
    std::vector<std::uint64_t> ends;
    // The indexes expected, in order. A chunk of 2 * piece + 1 bytes is written as piece, piece
    // and 1 byte, with a question before the second and third, hence 0, 0. Exactly one piece needs
    // no question.
    std::vector<std::uint64_t> asked;
  };
  // An output without the writer's ends is one chunk, still asked between
  // its pieces; a chunk's later pieces carry that chunk's index.
  const std::vector<Case> cases = {
      {"one chunk of two pieces and a byte", 2 * piece + 1, {}, {0, 0}},
      {"one chunk of exactly one piece", piece, {}, {}},
      {"a byte, then two pieces", 2 * piece + 1, {1, 2 * piece + 1}, {1, 1}},
  };
  // In the last case the single byte is chunk 0. Chunk 1 holds two full pieces and is asked about
  // before each, which gives 1, 1.
  for (const Case& c : cases) {
    TempTree tree;
    tree.write("out/dm.csv", "old");
    const PublicationTarget target = file_target_in(tree, "out/dm.csv");
    const std::string path = tree.path("out/dm.csv");
    std::string text(c.size, 'x');
    // A distinct last byte makes the final comparison notice a tail piece that lands in the wrong
    // place.
    text.back() = 'z';
    const SharedBytes content = bytes_of(std::move(text));
    std::vector<std::uint64_t> asked;
    PublicationLocks locks;
    auto staged = stage_output_file(target, locks, path, content, c.ends,
                                    always(ChunkAnswer::Continue, &asked));
    ASSERT_TRUE(staged.has_value()) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
    ASSERT_TRUE(publish_staged_file(target, std::move(*staged)).has_value()) << c.name;
    EXPECT_EQ(file_text(path), *content) << c.name;
    EXPECT_TRUE(staging_leftovers(tree.path("out")).empty()) << c.name;
  }
}

TEST(Publisher, ASaveStoppedWithinALargeOutputLeavesNothingBehind) {
  TempTree tree;
  tree.write("out/dm.csv", "old");
  tree.write("out/ae.csv", "old ae");
  const PublicationTarget dm = file_target_in(tree, "out/dm.csv");
  const PublicationTarget ae = file_target_in(tree, "out/ae.csv");
  const SharedBytes small = bytes_of("USUBJID\nS1\n");
  // Three pieces give two questions, one before the second piece and one before the third.
  const SharedBytes large = bytes_of(std::string(3 * kStagedPieceBytes, 'x'));
  // The first output is staged whole; the save stops between the pieces of
  // the second, whose writer gave no chunk ends.
  const std::vector<SavedOutput> outputs = {
      SavedOutput{&dm, tree.path("out/dm.csv"), small, {}, nullptr},
      SavedOutput{&ae, tree.path("out/ae.csv"), large, {}, nullptr},
  };
  // The small output fits in one piece and raises no question, so every index recorded here comes
  // from the large one.
  std::vector<std::uint64_t> asked;
  auto stopped = save_outputs(outputs, [&asked](std::uint64_t index)
                                  -> std::expected<ChunkAnswer, PublicationError> {
    asked.push_back(index);
    // The index was just pushed, so the size is 1 at the first question, which continues, and 2 at
    // the second, which stops.
    return asked.size() < 2 ? ChunkAnswer::Continue : ChunkAnswer::Stop;
  });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(std::holds_alternative<StageCancelled>(stopped.error().error));
  // failed is the position in outputs, here the second; published counts the outputs already in
  // place.
  EXPECT_EQ(stopped.error().failed, 1U);
  EXPECT_EQ(stopped.error().published, 0U);
  EXPECT_EQ(asked.size(), 2U);
  EXPECT_TRUE(staging_leftovers(tree.path("out")).empty());
  EXPECT_EQ(file_text(tree.path("out/dm.csv")), "old");
  EXPECT_EQ(file_text(tree.path("out/ae.csv")), "old ae");

  // The next save goes through after the stopped one.
  ASSERT_TRUE(save_outputs(outputs, always(ChunkAnswer::Continue)).has_value());
  // Reaching the new content shows that the stopped save left no lock on the directory behind.
  EXPECT_EQ(file_text(tree.path("out/ae.csv")), *large);
  EXPECT_TRUE(staging_leftovers(tree.path("out")).empty());
}

// A host that stages under "stage:<n>", publishes under the target's name
// and refuses what the test asks it to.
struct ScriptedHost {
  // The flags are read at each request, so a test can switch them between calls on the same host.
  bool refuse_stage = false;
  bool refuse_publish = false;
  bool refuse_cleanup = false;
  // Holds the staging keys that were published, not the target names; a refused publish adds
  // nothing.
  std::vector<std::string> published;
  // The lambda captures this, so a ScriptedHost must stay where it was created: a copy or a moved
  // object would share a provider that still reads the first one's flags.
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>(
      [this](const ResourceRequest& request) -> std::expected<ResourceResponse, ResourceFailure> {
        ResourceResponse response;
        switch (request.operation) {
          case ResourceOperation::Resolve:
            // Echoes the name the request expects, so the target opens without a mismatch.
            response.name = std::string(*request.expected);
            return response;
          case ResourceOperation::Stage:
            if (refuse_stage)
              return std::unexpected(ResourceFailure::of(ResourceFailureKind::Rejected));
            // The counter advances only here, after the refusal check, so a refused stage uses up
            // no number.
            response.name = "stage:" + std::to_string(staged++);
            return response;
          case ResourceOperation::Publish:
            if (refuse_publish)
              return std::unexpected(ResourceFailure::of(ResourceFailureKind::Missing));
            published.push_back(std::string(*request.expected));
            response.name = "memory:" + std::string(request.path);
            return response;
          case ResourceOperation::Cleanup:
            // A successful cleanup returns the response with no name set.
            if (refuse_cleanup)
              return std::unexpected(ResourceFailure::of(ResourceFailureKind::Rejected));
            return response;
          default:
            return std::unexpected(ResourceFailure::of(ResourceFailureKind::Rejected));
        }
      });
  int staged = 0;

  // Opens a target on this host; value() throws if opening fails, which ends the test at once.
  PublicationTarget target(const std::string& path) {
    return open_publication_target(OutputLocation(HostOutputLocation{provider, "/study/spec.yaml",
                                                                     path, "memory:" + path}),
                                   path)
        .value();
  }
};

TEST(Publisher, HostTargetsStagePublishAndDiscardThroughTheProvider) {
  ScriptedHost host;
  const PublicationTarget target = host.target("out/dm.csv");
  PublicationLocks locks;
  const SharedBytes content = bytes_of("abc");
  const std::vector<std::uint64_t> ends = {1, 3};

  // Every chunk question is asked before anything is sent.
  auto stopped =
      stage_output_file(target, locks, "out/dm.csv", content, ends, always(ChunkAnswer::Stop));
  EXPECT_TRUE(std::holds_alternative<StageCancelled>(stopped.error()));
  // A lone Resolve means that no Stage request went out for the stopped output, and so nothing
  // needs a Cleanup.
  EXPECT_EQ(host.provider->operations,
            (std::vector<ResourceOperation>{ResourceOperation::Resolve}));
  // The path given must be the one the target was opened with; "dm.csv" is not "out/dm.csv" and is
  // refused even though the callback would continue.
  EXPECT_EQ(std::get<PublicationError>(stage_output_file(target, locks, "dm.csv", content, ends,
                                                         always(ChunkAnswer::Continue))
                                           .error())
                .kind,
            PublicationErrorKind::PathMismatch);

  auto staged =
      stage_output_file(target, locks, "out/dm.csv", content, ends, always(ChunkAnswer::Continue));
  ASSERT_TRUE(staged.has_value());
  // The number is still 0: neither the stopped attempt nor the mismatched path reached the
  // provider's Stage.
  EXPECT_EQ(std::get<HostStaging>(*staged).key, "stage:0");
  ASSERT_TRUE(publish_staged_file(target, std::move(*staged)).has_value());
  // The publish request carries the staging key, which is how the host knows what to put in place.
  EXPECT_EQ(host.published, (std::vector<std::string>{"stage:0"}));

  // A refused publish reports the provider's failure and discards the key;
  // when the discard is refused too, the failure is cleanup.
  host.refuse_publish = true;
  auto refused = publish_staged_file(target, stage_output_file(target, locks, "out/dm.csv", content,
                                                               {}, always(ChunkAnswer::Continue))
                                                 .value());
  EXPECT_EQ(refused.error(),
            PublicationError::host_failed(ResourceFailure::of(ResourceFailureKind::Missing)));
  // The last operation is the Cleanup that follows the refused publish, so the caller is left with
  // no key to discard.
  EXPECT_EQ(host.provider->operations.back(), ResourceOperation::Cleanup);
  host.refuse_cleanup = true;
  auto uncleaned = publish_staged_file(
      target,
      stage_output_file(target, locks, "out/dm.csv", content, {}, always(ChunkAnswer::Continue))
          .value());
  // The provider's Missing from the publish is replaced by Cleanup: a staging left behind outranks
  // the reason it was not published.
  EXPECT_EQ(uncleaned.error(),
            PublicationError::host_failed(ResourceFailure::of(ResourceFailureKind::Cleanup)));
  // A discard called directly reports HostRefused; turning that into a publication error is left
  // to merge_discard_failure.
  EXPECT_EQ(discard_staged_output(target, HostStaging{"stage:9"}).error(),
            DiscardFailure(HostRefused{}));

  host.refuse_stage = true;
  // Cleanup is still refused here, yet the error is Rejected: a refused stage leaves no key, so no
  // discard can fail on top of it.
  EXPECT_EQ(std::get<PublicationError>(stage_output_file(target, locks, "out/dm.csv", content, {},
                                                         always(ChunkAnswer::Continue))
                                           .error()),
            PublicationError::host_failed(ResourceFailure::of(ResourceFailureKind::Rejected)));
}

TEST(Publisher, MergesDiscardFailuresIntoTheFailureReported) {
  const PublicationError first = PublicationError::of(PublicationErrorKind::TargetChanged);
  // For a host, the first failure is dropped and only the cleanup failure is reported.
  EXPECT_EQ(merge_discard_failure(first, DiscardFailure(HostRefused{})),
            PublicationError::host_failed(ResourceFailure::of(ResourceFailureKind::Cleanup)));
  const IoFailure removal{IoFailureKind::Other, 0, kStagingDirectoryChangedText};
  // For a file, the first failure is kept inside the new one, along with the path left behind and
  // the reason its removal failed.
  EXPECT_EQ(merge_discard_failure(first, DiscardFailure(StagingRemovalFailure{"/out/s", removal})),
            PublicationError::cleanup_failed(first, "/out/s", removal));
}

TEST(Publisher, AStagingOfOneKindNeverReachesATargetOfTheOther) {
  ScriptedHost host;
  const PublicationTarget host_target = host.target("out/dm.csv");
  TempTree tree;
  tree.mkdir("out");
  const PublicationTarget file_target = file_target_in(tree, "out/dm.csv");
  // Mixing the kinds is a programming error, so it throws InternalError instead of returning a
  // PublicationError that a caller might handle as an ordinary failure.
  EXPECT_THROW((void)publish_staged_file(file_target, HostStaging{"stage:0"}), InternalError);
  EXPECT_THROW((void)discard_staged_output(file_target, HostStaging{"stage:0"}), InternalError);
  EXPECT_THROW((void)discard_staged_output(host_target, StagedFile{}), InternalError);
}

TEST(Saves, PublishOnlyOnceEveryOutputIsStaged) {
  TempTree tree;
  tree.write("out/dm.csv", "old data");
  const PublicationTarget dataset = file_target_in(tree, "out/dm.csv");
  ScriptedHost host;
  const PublicationTarget report = host.target("out/dm.report.json");
  // The order matters: outputs are staged and published in this sequence, so the file comes before
  // the host report. The entries point to their targets, which must outlive the list.
  const std::vector<SavedOutput> outputs = {
      {&dataset, tree.path("out/dm.csv"), bytes_of("new data"), {}, nullptr},
      {&report, "out/dm.report.json", bytes_of("{}"), {}, nullptr},
  };

  // The report cannot be staged: the dataset staged before it is discarded
  // and its old content stays.
  host.refuse_stage = true;
  auto unstaged = save_outputs(outputs, always(ChunkAnswer::Continue));
  ASSERT_FALSE(unstaged.has_value());
  // The dataset had been staged but not published, so the count is 0.
  EXPECT_EQ(unstaged.error().published, 0u);
  EXPECT_EQ(file_text(tree.path("out/dm.csv")), "old data");
  EXPECT_TRUE(staging_leftovers(tree.path("out")).empty());

  // The report cannot be published: the dataset, published first, stays,
  // and the failure says so.
  host.refuse_stage = false;
  host.refuse_publish = true;
  auto unpublished = save_outputs(outputs, always(ChunkAnswer::Continue));
  ASSERT_FALSE(unpublished.has_value());
  // A completed publish is not rolled back. The count of 1 is what tells the caller that the first
  // output is already replaced.
  EXPECT_EQ(unpublished.error().published, 1u);
  EXPECT_EQ(file_text(tree.path("out/dm.csv")), "new data");

  host.refuse_publish = false;
  // Puts the old content back; otherwise the check after the next save would pass on what the
  // previous one had written.
  tree.write("out/dm.csv", "old data");
  ASSERT_TRUE(save_outputs(outputs, always(ChunkAnswer::Continue)).has_value());
  EXPECT_EQ(file_text(tree.path("out/dm.csv")), "new data");
  // Three saves, but only the last one published the report.
  EXPECT_EQ(host.published.size(), 1u);
}

// "new" written into a candidate beside the target, as a transport file is
// when its submission is composed, under locks released once it is written.
std::optional<StagedFile> staged_beforehand(const PublicationTarget& target,
                                            const std::string& path) {
  // These locks end with the function, so the candidate is returned with nothing held on its
  // directory.
  PublicationLocks writing;
  auto staged = stage_file_bytes(std::get<FileTarget>(target), writing, path, "new");
  // The error is dropped; callers only assert that a candidate exists.
  if (!staged) return std::nullopt;
  return std::move(*staged);
}

// A candidate written before the save (a transport file) is committed only
// under the save's own lock on its directory; while another save holds that
// directory nothing is published and the candidate stays with its owner.
TEST(Saves, AnOutputStagedBeforehandIsCommittedUnderTheSavesLock) {
  TempTree tree;
  tree.write("out/dm.xpt", "old");
  tree.write("out/ae.xpt", "old");
  const PublicationTarget target = file_target_in(tree, "out/dm.xpt");
  const std::string path = tree.path("out/dm.xpt");
  std::optional<StagedFile> candidate = staged_beforehand(target, path);
  ASSERT_TRUE(candidate.has_value());
  // The content is null because the bytes are already in the candidate, which the last member
  // points to. The candidate must therefore stay alive and in place as long as the list is used.
  const std::vector<SavedOutput> outputs = {{&target, path, nullptr, {}, &*candidate}};

  // Optional, so that the locks can be released in the middle of the test.
  auto other_save = std::make_optional<PublicationLocks>();
  const FileTarget other = file_target_in(tree, "out/ae.xpt");
  // A candidate for another file in the same directory is enough to block the save, because the
  // lock covers the directory and not a single target.
  auto held = stage_candidate(other, *other_save, tree.path("out/ae.xpt"));
  ASSERT_TRUE(held.has_value());
  auto blocked = save_outputs(outputs, always(ChunkAnswer::Continue));
  ASSERT_FALSE(blocked.has_value());
  ASSERT_TRUE(std::holds_alternative<PublicationError>(blocked.error().error));
  EXPECT_NE(publication_error_text(std::get<PublicationError>(blocked.error().error))
                .find(kDirectoryLockedText),
            std::string::npos);
  EXPECT_EQ(file_text(path), "old");
  // The blocked save did not consume the candidate, so the same outputs can be saved again below.
  EXPECT_FALSE(candidate->removed);
  // The other save's candidate is removed while its locks are still held, and only then are they
  // released.
  ASSERT_TRUE(discard_staged_file(std::move(*held)).has_value());
  other_save.reset();

  ASSERT_TRUE(save_outputs(outputs, always(ChunkAnswer::Continue)).has_value());
  // "new" was written long before this save, which only had to take the lock and put the candidate
  // in place.
  EXPECT_EQ(file_text(path), "new");
  EXPECT_TRUE(staging_leftovers(tree.path("out")).empty());
}

// Asked once everything is staged, a refusal publishes nothing and releases
// every staging, a candidate taken over included.
TEST(Saves, ARefusalBeforePublicationReleasesEveryStaging) {
  TempTree tree;
  tree.write("out/dm.xpt", "old");
  tree.write("out/dm.csv", "old");
  const PublicationTarget staged_target = file_target_in(tree, "out/dm.xpt");
  const PublicationTarget dataset = file_target_in(tree, "out/dm.csv");
  std::optional<StagedFile> candidate = staged_beforehand(staged_target, tree.path("out/dm.xpt"));
  ASSERT_TRUE(candidate.has_value());
  // One output staged beforehand and one staged by the save itself, so the refusal has to release
  // both kinds.
  const std::vector<SavedOutput> outputs = {
      {&staged_target, tree.path("out/dm.xpt"), nullptr, {}, &*candidate},
      {&dataset, tree.path("out/dm.csv"), bytes_of("new"), {}, nullptr}};
  int asked = 0;
  // The third argument is called with no index and decides on the save as a whole; false refuses
  // it.
  auto refused = save_outputs(outputs, always(ChunkAnswer::Continue), [&asked] {
    ++asked;
    return false;
  });
  ASSERT_FALSE(refused.has_value());
  // Once for the save, not once per output.
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(std::holds_alternative<StageCancelled>(refused.error().error));
  EXPECT_EQ(refused.error().published, 0u);
  // No single output is to blame, so failed is 2, one past the last position. Code that uses it as
  // an index must check for this first.
  EXPECT_EQ(refused.error().failed, outputs.size());
  EXPECT_EQ(file_text(tree.path("out/dm.xpt")), "old");
  EXPECT_EQ(file_text(tree.path("out/dm.csv")), "old");
  EXPECT_TRUE(staging_leftovers(tree.path("out")).empty());
}

}  // namespace
}  // namespace quelt
