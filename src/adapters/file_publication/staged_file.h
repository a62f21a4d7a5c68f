// Staged files: an output is never written in place.
//
// Its bytes go into "candidate.part" inside a private staging directory
// (mode 0700, the candidate 0600) created beside the target under the
// directory's publication lock. The candidate is flushed and its identity
// verified, then renamed over the target in one step, and the directory is
// flushed so that the rename survives a crash. Whatever fails, the staging
// directory and its candidate are removed again, but only once their
// identities prove they are still the objects that were created: a target
// never holds half an output, and nothing foreign is ever deleted.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "adapters/file_publication/publication_error.h"
#include "adapters/file_publication/publication_lock.h"
#include "adapters/file_publication/publication_target.h"
#include "adapters/file_resolver/posix_file.h"

namespace quelt {

inline constexpr std::string_view kCandidateName = "candidate.part";

// One output staged for a file target, owned by the caller until it is
// committed or dropped; dropping it removes its staging and ignores a
// failure to do so.
class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  UniqueFd candidate;  // absent once the commit has moved the file
  std::string parent;  // the target's parent path, for messages
  std::string staging_name;
  UniqueFd parent_directory;
  UniqueFd staging_directory;
  FileIdentity staging_identity;
  bool removed = false;
  std::uint64_t written = 0;
  // The bytes, from the first, whose writing to the disk was waited for,
  // and those flushed.
  std::uint64_t written_back = 0;
  std::uint64_t flushed = 0;
  // The permission bits the candidate was created with.
  std::uint32_t created_mode = 0600;
};

// Where the staging directory is, for messages: the parent path and the
// staging name joined by "/".
std::string staging_path(const StagedFile& staged);

std::expected<StagedFile, PublicationError> stage_candidate(const FileTarget& target,
                                                            PublicationLocks& locks,
                                                            std::string_view path_text);

// Appends bytes to the candidate under the output byte budget. A failure
// removes the staging.
std::expected<void, PublicationError> write_staged_bytes(StagedFile& staged,
                                                         std::string_view bytes);

// Stages, writes the whole buffer and finishes.
std::expected<StagedFile, PublicationError> stage_file_bytes(const FileTarget& target,
                                                             PublicationLocks& locks,
                                                             std::string_view path_text,
                                                             std::string_view bytes);

// Flushes the candidate and checks that it is still the file staged.
std::expected<StagedFile, PublicationError> finish_staged_file(StagedFile staged);

// Moves the candidate over the target and removes the staging.
std::expected<void, PublicationError> commit_staged_file(const FileTarget& target,
                                                         StagedFile staged);

// Removes the candidate and the staging directory after checking that each
// is still the object created; does nothing once done. A large candidate,
// whose blocks take as long to free as to write, is freed by later writes
// of staged bytes, a slice before each.
std::expected<void, IoFailure> remove_staging(StagedFile& staged);

struct StagingRemovalFailure {
  std::string staging_path;
  IoFailure failure;
  friend bool operator==(const StagingRemovalFailure&, const StagingRemovalFailure&) = default;
};

std::expected<void, StagingRemovalFailure> discard_staged_file(StagedFile staged);

// Writes a whole file over an existing target (opened by path) through
// staging, under a lock list of its own released before returning.
std::expected<void, PublicationError> write_fixed_file_windows(const FileTarget& target,
                                                               std::string_view path_text,
                                                               std::string_view content);

}  // namespace quelt
