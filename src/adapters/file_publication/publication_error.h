// The one failure of opening, staging, publishing and discarding outputs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "adapters/file_resolver/posix_file.h"
#include "core/limit_exceeded.h"
#include "core/resource/resource_error.h"
#include "core/resource/resource_port.h"

namespace quelt {

enum class PublicationErrorKind : std::uint8_t {
  HostFailed,  // with `host_failure`
  InvalidExplicitTarget,
  TargetUnreachable,  // with `problem`: Missing, NotRegularFile or Symlink
  PathMismatch,
  OutputByteLimit,  // with `limit`
  TemporaryNamesExist,
  TargetChanged,
  ArtifactFailed,  // with `io`
  CleanupFailed,   // with `inner`, `staging_path` and `io` (the removal's failure)
};

// The failure and the payload its kind carries; the other fields keep their
// defaults. A cleanup failure holds the failure that caused the cleanup,
// which is never itself changed once built.
struct PublicationError {
  PublicationErrorKind kind = PublicationErrorKind::InvalidExplicitTarget;
  ResourceFailure host_failure;
  ResourceProblem problem = ResourceProblem::Missing;
  LimitExceeded limit;
  IoFailure io;
  std::shared_ptr<const PublicationError> inner;
  std::string staging_path;

  static PublicationError of(PublicationErrorKind kind);
  static PublicationError host_failed(const ResourceFailure& failure);
  static PublicationError target_unreachable(ResourceProblem problem);
  static PublicationError output_byte_limit(std::optional<std::uint64_t> actual);
  static PublicationError artifact_failed(const IoFailure& failure);
  static PublicationError cleanup_failed(PublicationError inner, std::string staging_path,
                                         const IoFailure& cleanup);
};

bool operator==(const PublicationError& left, const PublicationError& right);

// "publication target cannot be reached", ...; a failure with a cause
// names it: "artifact publication failed: " and the text of the I/O
// failure, "host resource publication failed: " and the host's message. A
// cleanup failure reads its inner text, "; temporary cleanup failed beneath
// selected parent at ", the staging path, ": " and the text of the
// removal's failure.
std::string publication_error_text(const PublicationError& error);

// The fixed texts of the failures publication adds to the file layer's.
inline constexpr std::string_view kDirectoryLockedText = "publication directory is locked";
inline constexpr std::string_view kCandidateChangedText = "temporary candidate identity changed";
inline constexpr std::string_view kStagingDirectoryChangedText =
    "temporary directory identity unconfirmed or changed";

}  // namespace quelt
