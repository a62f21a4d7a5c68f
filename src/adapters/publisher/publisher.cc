/*
 * Saves a group of outputs in two passes: save_outputs stages each one in order, then publishes
 * them in that same order. A file output is written through stage_for_file, or taken over by
 * adopt_staged_file when the caller already wrote its candidate; a host output becomes provider
 * requests linked by the staging key. The staged vector runs parallel to the outputs, so an index
 * pairs a staged value with the target that must publish or discard it. Moving a staged value into
 * a publish or discard call hands over its ownership. Locks gathered while staging stay in one
 * list until save_outputs returns.
 */
#include "adapters/publisher/publisher.h"

#include <optional>
#include <utility>

#include "adapters/file_resolver/posix_file.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {

namespace {

// Besides direct returns, this is the converter given to QUELT_ASSIGN_OR_RETURN_WITH, which turns
// a callback's PublicationError into the StageError the staging functions return.
std::unexpected<StageError> stage_refusal(PublicationError error) {
  return std::unexpected(StageError(std::move(error)));
}

// The view borrows from content, which must outlive it. Chunks from cut_output_chunks keep begin
// <= end <= content.size(); substr would throw for a begin past the end.
std::string_view chunk_bytes(const std::string& content, const OutputChunk& chunk) {
  return std::string_view(content).substr(static_cast<std::size_t>(chunk.begin),
                                          static_cast<std::size_t>(chunk.end - chunk.begin));
}

// The meaning of `expected` depends on the operation: Stage passes the target's resolved name,
// while Publish and Cleanup pass the staging key.
ResourceRequest host_request(ResourceOperation operation, const HostTarget& target,
                             std::string_view path, std::optional<std::string_view> expected) {
  ResourceRequest request;
  request.operation = operation;
  request.resource_class = ResourceClass::Other;
  request.base = target.base;
  request.path = path;
  request.expected = expected;
  return request;
}

// An answer that names something and carries nothing else.
bool bare_answer(const ResourceResponse& response) { return !response.content && !response.table; }

std::expected<StagedOutput, StageError> stage_for_file(const FileTarget& target,
                                                       PublicationLocks& locks,
                                                       std::string_view path_text,
                                                       const std::string& content,
                                                       const std::vector<OutputChunk>& chunks,
                                                       const ChunkCallback& on_chunk) {
  // A single chunk that fits in one piece has no point at which the callback would be asked, since
  // an output's first piece is written without asking. It can therefore be staged in one call.
  if (chunks.size() == 1 && content.size() <= kStagedPieceBytes) {
    auto staged = stage_file_bytes(target, locks, path_text, content);
    if (!staged) return stage_refusal(std::move(staged).error());
    return StagedOutput(std::move(*staged));
  }
  // Checked before a candidate exists, so an output over the budget is refused with nothing to
  // clean up.
  if (content.size() > kOutputBytesLimit) {
    return stage_refusal(PublicationError::output_byte_limit(content.size()));
  }
  auto candidate = stage_candidate(target, locks, path_text);
  if (!candidate) return stage_refusal(std::move(candidate).error());
  StagedFile staged = std::move(*candidate);
  for (std::size_t index = 0; index < chunks.size(); ++index) {
    std::string_view bytes = chunk_bytes(content, chunks[index]);
    // A chunk is written in pieces, the caller asked before every piece but
    // the output's first, so that a stop is seen within one piece's write.
    for (bool first = true; first || !bytes.empty(); first = false) {
      if (index > 0 || !first) {
        auto answer = on_chunk(index);
        if (!answer) {
          // Removed explicitly here, not left to the destructor, so that a failed removal can be
          // reported together with the callback's error and the path that was left behind.
          auto removed = remove_staging(staged);
          if (!removed) {
            return stage_refusal(PublicationError::cleanup_failed(
                std::move(answer).error(), staging_path(staged), removed.error()));
          }
          return stage_refusal(std::move(answer).error());
        }
        // Dropping the staged file removes its staging.
        if (*answer == ChunkAnswer::Stop) return std::unexpected(StageError(StageCancelled{}));
      }
      // substr stops at the end of the view, so the last piece may be shorter, and remove_prefix
      // by the piece's real size never passes the end.
      const std::string_view piece = bytes.substr(0, kStagedPieceBytes);
      bytes.remove_prefix(piece.size());
      if (auto written = write_staged_bytes(staged, piece); !written) {
        return stage_refusal(std::move(written).error());
      }
    }
  }
  auto finished = finish_staged_file(std::move(staged));
  if (!finished) return stage_refusal(std::move(finished).error());
  return StagedOutput(std::move(*finished));
}

std::expected<StagedOutput, StageError> stage_for_host(const HostTarget& target,
                                                       std::string_view path_text,
                                                       const SharedBytes& content,
                                                       std::size_t chunk_count,
                                                       const ChunkCallback& on_chunk) {
  // A host target is bound to one path, so text that differs from it is refused before the caller
  // or the provider is asked anything.
  if (path_text != target.path) {
    return stage_refusal(PublicationError::of(PublicationErrorKind::PathMismatch));
  }
  if (content->size() > kOutputBytesLimit) {
    return stage_refusal(PublicationError::output_byte_limit(content->size()));
  }
  // The provider receives the content in one request, so the questions for all chunks come before
  // it. With three chunks the callback is asked for 1 and 2. A stop or an error here returns
  // before the host has staged anything, so there is no key to discard.
  for (std::size_t index = 1; index < chunk_count; ++index) {
    QUELT_ASSIGN_OR_RETURN_WITH(const ChunkAnswer answer, on_chunk(index), stage_refusal);
    if (answer == ChunkAnswer::Stop) return std::unexpected(StageError(StageCancelled{}));
  }
  ResourceRequest request =
      host_request(ResourceOperation::Stage, target, path_text, target.resolved_name);
  request.content = content;
  auto answered = target.provider->handle(request);
  if (!answered) return stage_refusal(PublicationError::host_failed(answered.error()));
  // The answered name becomes the staging key that later publishes or discards this output, so an
  // empty name cannot be accepted. An answer that also carries content or a table is refused as
  // Rejected.
  if (answered->name.empty() || !bare_answer(*answered)) {
    return stage_refusal(
        PublicationError::host_failed(ResourceFailure::of(ResourceFailureKind::Rejected)));
  }
  return StagedOutput(HostStaging{std::move(answered->name)});
}

// Only a failure returned by the provider counts as a refusal; what a successful answer contains
// is not examined.
std::expected<void, ResourceFailure> discard_host_key(const HostTarget& target,
                                                      std::string_view key) {
  auto answered =
      target.provider->handle(host_request(ResourceOperation::Cleanup, target, target.path, key));
  if (!answered) return std::unexpected(answered.error());
  return {};
}

// Takes over a candidate the caller wrote beside its file target: the
// target's directory is locked for the save, as staging would have done.
std::expected<StagedOutput, StageError> adopt_staged_file(const PublicationTarget& target,
                                                          PublicationLocks& locks,
                                                          std::string_view path_text,
                                                          StagedFile& staged) {
  // A host target has no directory in which a candidate could lie, so this combination is a
  // programming error and not a reportable failure.
  const auto* file = std::get_if<FileTarget>(&target);
  if (file == nullptr) internal_error("a staged candidate belongs to a file target");
  if (path_text != file->path) {
    return stage_refusal(PublicationError::of(PublicationErrorKind::PathMismatch));
  }
  // The lock is requested under the directory's identity as well as its descriptor, so the
  // identity has to be read first.
  auto directory = file_identity(file->directory.get());
  if (!directory) return stage_refusal(PublicationError::artifact_failed(directory.error()));
  if (auto locked = locks.acquire(file->directory.get(), directory->identity); !locked) {
    return stage_refusal(std::move(locked).error());
  }
  // The candidate is moved only after every check and the lock have succeeded. On an earlier
  // return the caller's StagedFile still owns it.
  return StagedOutput(std::move(staged));
}

}  // namespace

std::vector<OutputChunk> cut_output_chunks(std::uint64_t size,
                                           std::span<const std::uint64_t> chunk_ends) {
  // For size 10, ends {4, 4, 10} give [0,4), [4,4) and [4,10). Ends {4, 9} do not reach the size
  // and {6, 4, 10} decrease, so both give the single chunk [0,10). Empty ends also give one chunk,
  // so the result is never empty.
  bool ordered = !chunk_ends.empty() && chunk_ends.back() == size;
  for (std::size_t index = 1; ordered && index < chunk_ends.size(); ++index) {
    ordered = chunk_ends[index] >= chunk_ends[index - 1];
  }
  if (!ordered) return {OutputChunk{0, size}};
  std::vector<OutputChunk> chunks;
  chunks.reserve(chunk_ends.size());
  std::uint64_t begin = 0;
  for (const std::uint64_t end : chunk_ends) {
    chunks.push_back(OutputChunk{begin, end});
    begin = end;
  }
  return chunks;
}

std::expected<StagedOutput, StageError> stage_output_file(const PublicationTarget& target,
                                                          PublicationLocks& locks,
                                                          std::string_view path_text,
                                                          const SharedBytes& content,
                                                          std::span<const std::uint64_t> chunk_ends,
                                                          const ChunkCallback& on_chunk) {
  QUELT_CHECK(content != nullptr, "staged output content is present");
  // The file path needs the slices themselves, while the host path uses only their number to
  // decide how often to ask the callback.
  const std::vector<OutputChunk> chunks = cut_output_chunks(content->size(), chunk_ends);
  if (const auto* file = std::get_if<FileTarget>(&target)) {
    return stage_for_file(*file, locks, path_text, *content, chunks, on_chunk);
  }
  return stage_for_host(std::get<HostTarget>(target), path_text, content, chunks.size(), on_chunk);
}

std::expected<void, PublicationError> publish_staged_file(const PublicationTarget& target,
                                                          StagedOutput staged) {
  const auto* file_target = std::get_if<FileTarget>(&target);
  auto* file_staging = std::get_if<StagedFile>(&staged);
  // Both must be files or both must be host values. After this check, testing file_target alone is
  // enough to dereference file_staging or to take the host alternatives below.
  if ((file_target != nullptr) != (file_staging != nullptr)) {
    internal_error("a staged file belongs to the publisher that staged it");
  }
  if (file_target) return commit_staged_file(*file_target, std::move(*file_staging));

  const auto& host = std::get<HostTarget>(target);
  // The reference points into the by-value parameter, so the key stays valid for both the publish
  // request and a following discard.
  const std::string& key = std::get<HostStaging>(staged).key;
  auto answered =
      host.provider->handle(host_request(ResourceOperation::Publish, host, host.path, key));
  // Success requires the provider to answer with exactly the target's resolved name and nothing
  // else. Any other answer is handled as a Publication failure, even though the request itself
  // succeeded.
  if (answered && answered->name == host.resolved_name && bare_answer(*answered)) return {};
  ResourceFailure failure =
      answered ? ResourceFailure::of(ResourceFailureKind::Publication) : answered.error();
  // A failed discard replaces the publish failure, so the caller learns that the staging key may
  // remain with the host.
  if (!discard_host_key(host, key)) failure = ResourceFailure::of(ResourceFailureKind::Cleanup);
  return std::unexpected(PublicationError::host_failed(failure));
}

std::expected<void, DiscardFailure> discard_staged_output(const PublicationTarget& target,
                                                          StagedOutput staged) {
  if (auto* file_staging = std::get_if<StagedFile>(&staged)) {
    if (!std::holds_alternative<FileTarget>(target)) {
      internal_error("a staged file belongs to its file publisher");
    }
    // This failure keeps the staging path and its cause, which merge_discard_failure later uses.
    // The host branch below reports only that the provider refused.
    auto discarded = discard_staged_file(std::move(*file_staging));
    if (!discarded) return std::unexpected(DiscardFailure(std::move(discarded).error()));
    return {};
  }
  if (!std::holds_alternative<HostTarget>(target)) {
    internal_error("a host staging token belongs to a host publisher");
  }
  if (!discard_host_key(std::get<HostTarget>(target), std::get<HostStaging>(staged).key)) {
    return std::unexpected(DiscardFailure(HostRefused{}));
  }
  return {};
}

// A file removal failure wraps `first` and adds the path that remained. A host refusal has no
// details to add, and the result is a plain host Cleanup failure.
PublicationError merge_discard_failure(PublicationError first, const DiscardFailure& discard) {
  if (const auto* removal = std::get_if<StagingRemovalFailure>(&discard)) {
    return PublicationError::cleanup_failed(std::move(first), removal->staging_path,
                                            removal->failure);
  }
  return PublicationError::host_failed(ResourceFailure::of(ResourceFailureKind::Cleanup));
}

namespace {

// Discards the staged outputs from `from` on; a failure to do so becomes
// part of `error`. A save the caller stopped stays stopped: like a dropped
// staging, its discards ignore their failures.
StageError discard_remaining(std::span<const SavedOutput> outputs,
                             std::vector<StagedOutput>& staged, std::size_t from,
                             StageError error) {
  // The index selects from both sequences. After a staging failure `staged` is shorter than
  // `outputs`, so the loop is bounded by what was really staged.
  for (std::size_t index = from; index < staged.size(); ++index) {
    auto discarded = discard_staged_output(*outputs[index].target, std::move(staged[index]));
    // Each failed discard is merged into the error built so far, and the loop goes on, so one
    // failure does not keep later outputs from being discarded.
    if (!discarded && std::holds_alternative<PublicationError>(error)) {
      error =
          merge_discard_failure(std::get<PublicationError>(std::move(error)), discarded.error());
    }
  }
  staged.clear();
  return error;
}

}  // namespace

std::expected<void, SaveFailure> save_outputs(std::span<const SavedOutput> outputs,
                                              const ChunkCallback& on_chunk,
                                              const std::function<bool()>& publish_now) {
  // Declared before `staged`, and so destroyed after it: staged files dropped on any return are
  // removed while the locks are still held.
  PublicationLocks locks;
  std::vector<StagedOutput> staged;
  staged.reserve(outputs.size());
  for (const SavedOutput& output : outputs) {
    QUELT_CHECK(output.target != nullptr, "a saved output has its target");
    // An adopted candidate is already written, so its content and chunk ends are not read and the
    // callback is not asked for it.
    auto stage = output.staged != nullptr
                     ? adopt_staged_file(*output.target, locks, output.path_text, *output.staged)
                     : stage_output_file(*output.target, locks, output.path_text, output.content,
                                         output.chunk_ends, on_chunk);
    if (!stage) {
      // Read before discard_remaining clears the vector. The braces below evaluate left to right,
      // so taking the size there would give 0.
      const std::size_t failed = staged.size();
      return std::unexpected(SaveFailure{
          discard_remaining(outputs, staged, 0, std::move(stage).error()), 0, failed, true});
    }
    staged.push_back(std::move(*stage));
  }
  // An empty function means there is no question to ask. With three outputs staged, an answer of
  // false gives published 0 and failed 3, a position past the last output.
  if (publish_now && !publish_now()) {
    return std::unexpected(
        SaveFailure{discard_remaining(outputs, staged, 0, StageCancelled{}), 0, outputs.size(), true});
  }
  for (std::size_t index = 0; index < staged.size(); ++index) {
    auto published = publish_staged_file(*outputs[index].target, std::move(staged[index]));
    if (!published) {
      // Discarding starts at index + 1 because the failed output was already moved into
      // publish_staged_file. If the second of three fails, the first stays in place, the third is
      // discarded, and published and failed are both 1.
      return std::unexpected(SaveFailure{
          discard_remaining(outputs, staged, index + 1, StageError(std::move(published).error())),
          index, index, false});
    }
  }
  return {};
}

}  // namespace quelt
