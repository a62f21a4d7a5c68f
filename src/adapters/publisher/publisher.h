// The publisher: the one way saved outputs reach their places.
//
// A save opens a target for every output, stages every output, and only
// then publishes them one after the other, so a failure while staging
// changes no target. A file target is staged beside its target and renamed
// into place; a host target asks the host's provider to stage, publish or
// discard. Staging counts the bytes against the output byte budget and,
// between the chunks of an output, asks the caller whether to go on, so a
// long save can be interrupted without leaving anything behind.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/file_publication/publication_error.h"
#include "adapters/file_publication/publication_lock.h"
#include "adapters/file_publication/publication_target.h"
#include "adapters/file_publication/staged_file.h"

namespace quelt {

// An output staged through the host, under the key the provider answered.
struct HostStaging {
  std::string key;
};

using StagedOutput = std::variant<StagedFile, HostStaging>;

// The caller's chunk callback asked to stop.
struct StageCancelled {
  friend bool operator==(const StageCancelled&, const StageCancelled&) = default;
};

using StageError = std::variant<PublicationError, StageCancelled>;

// The provider refused to discard a staging key.
struct HostRefused {
  friend bool operator==(const HostRefused&, const HostRefused&) = default;
};

using DiscardFailure = std::variant<HostRefused, StagingRemovalFailure>;

enum class ChunkAnswer : std::uint8_t { Continue, Stop };

// A file target's output is written in pieces of at most this many bytes
// (a few milliseconds of writing each).
inline constexpr std::uint64_t kStagedPieceBytes = std::uint64_t{8} << 20;

// Asked before each piece of an output but its first is written, with the
// index of the writer's chunk the piece belongs to: once per chunk after the
// first, and again for each further piece of a chunk longer than
// kStagedPieceBytes.
using ChunkCallback =
    std::function<std::expected<ChunkAnswer, PublicationError>(std::uint64_t chunk_index)>;

struct OutputChunk {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  friend bool operator==(const OutputChunk&, const OutputChunk&) = default;
};

// The slices of an output of `size` bytes at the writer's chunk ends: when
// the ends never decrease and the last is the size, consecutive slices up to
// each end (a slice may be empty); otherwise the whole output as one chunk.
std::vector<OutputChunk> cut_output_chunks(std::uint64_t size,
                                           std::span<const std::uint64_t> chunk_ends);

std::expected<StagedOutput, StageError> stage_output_file(const PublicationTarget& target,
                                                          PublicationLocks& locks,
                                                          std::string_view path_text,
                                                          const SharedBytes& content,
                                                          std::span<const std::uint64_t> chunk_ends,
                                                          const ChunkCallback& on_chunk);

// Publishes an output staged for `target`. A host that refuses to publish
// has the staging key discarded.
std::expected<void, PublicationError> publish_staged_file(const PublicationTarget& target,
                                                          StagedOutput staged);

std::expected<void, DiscardFailure> discard_staged_output(const PublicationTarget& target,
                                                          StagedOutput staged);

// The failure to report when discarding an earlier output failed after
// `first` stopped a save.
PublicationError merge_discard_failure(PublicationError first, const DiscardFailure& discard);

// One output of a save: its open target, the caller's path text and the
// bytes with the writer's chunk ends; or, for a file target, a candidate the
// caller already wrote beside it (`staged`), which the save takes over:
// committed under the save's lock on the target's directory, or discarded.
struct SavedOutput {
  const PublicationTarget* target = nullptr;
  std::string path_text;
  SharedBytes content;
  std::vector<std::uint64_t> chunk_ends;
  StagedFile* staged = nullptr;
};

// Why a save failed, how many of its outputs, from the first, had been
// published before it did (those stay in place), the position of the
// output it failed on, and whether that output failed while it was staged.
struct SaveFailure {
  StageError error;
  std::size_t published = 0;
  std::size_t failed = 0;
  bool staging = false;
};

// Stages every output in order, then publishes them in the same order under
// one list of locks, released at the end. When staging fails, the outputs
// staged before are discarded and no target has changed. `publish_now`,
// when given, is asked once every output is staged: false discards them all
// as a cancelled staging whose failed position is the output count. When a publish fails, the outputs not yet
// published are discarded and the ones before stay published.
std::expected<void, SaveFailure> save_outputs(std::span<const SavedOutput> outputs,
                                              const ChunkCallback& on_chunk,
                                              const std::function<bool()>& publish_now = {});

}  // namespace quelt
