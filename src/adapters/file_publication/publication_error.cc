/*
 * Builds the failure values of publication and turns them into text for a reader. The factories
 * start from `of`, which sets the kind, and then fill in the payload of that kind, so unrelated
 * fields keep their defaults. Equality and text both follow `inner` recursively, because a cleanup
 * failure wraps the failure that led to the cleanup.
 */
#include "adapters/file_publication/publication_error.h"

#include <string_view>

namespace quelt {

PublicationError PublicationError::of(PublicationErrorKind kind) {
  PublicationError error;
  error.kind = kind;
  return error;
}

PublicationError PublicationError::host_failed(const ResourceFailure& failure) {
  PublicationError error = of(PublicationErrorKind::HostFailed);
  error.host_failure = failure;
  return error;
}

PublicationError PublicationError::target_unreachable(ResourceProblem problem) {
  PublicationError error = of(PublicationErrorKind::TargetUnreachable);
  error.problem = problem;
  return error;
}

// Resource name and limit are fixed here, so callers supply just the measured amount. `actual` may
// be empty and is passed on as it is.
PublicationError PublicationError::output_byte_limit(std::optional<std::uint64_t> actual) {
  PublicationError error = of(PublicationErrorKind::OutputByteLimit);
  error.limit = LimitExceeded{kOutputBytesResource, kOutputBytesLimit, actual};
  return error;
}

PublicationError PublicationError::artifact_failed(const IoFailure& failure) {
  PublicationError error = of(PublicationErrorKind::ArtifactFailed);
  error.io = failure;
  return error;
}

// `inner` is the failure that led to the cleanup and `cleanup` is the failure of the removal
// itself. The outer `io` therefore holds the removal's failure, while an I/O failure of the cause
// stays in `inner`. An `inner` that is itself a cleanup failure simply nests one level deeper.
PublicationError PublicationError::cleanup_failed(PublicationError inner, std::string staging_path,
                                                  const IoFailure& cleanup) {
  PublicationError error = of(PublicationErrorKind::CleanupFailed);
  error.inner = std::make_shared<const PublicationError>(std::move(inner));
  error.staging_path = std::move(staging_path);
  error.io = cleanup;
  return error;
}

// Compares causes by value rather than by pointer, so two failures built separately with equal
// contents are equal.
bool operator==(const PublicationError& left, const PublicationError& right) {
  if (left.kind != right.kind || left.host_failure != right.host_failure ||
      left.problem != right.problem || left.limit != right.limit || left.io != right.io ||
      left.staging_path != right.staging_path) {
    return false;
  }
  // With at least one cause absent, the pointers are equal only if both are null; past this line
  // both can be dereferenced.
  if (!left.inner || !right.inner) return left.inner == right.inner;
  return *left.inner == *right.inner;
}

std::string publication_error_text(const PublicationError& error) {
  // Views string literals only. Cases that compose a string return it directly, since a view of a
  // local string would dangle after the switch.
  std::string_view text;
  switch (error.kind) {
    case PublicationErrorKind::HostFailed: {
      std::string host = "host resource publication failed: " +
                         std::string(resource_failure_message(error.host_failure));
      // The host's reason is optional; without this test an empty one would leave a dangling ": "
      // at the end.
      if (!error.host_failure.reason.empty()) host += ": " + error.host_failure.reason;
      return host;
    }
    case PublicationErrorKind::InvalidExplicitTarget:
      text = "invalid explicit publication target";
      break;
    case PublicationErrorKind::TargetUnreachable:
      // A missing folder and a link are mended differently: say which.
      switch (error.problem) {
        case ResourceProblem::Missing:
          return "publication target cannot be reached: a folder on its path does not exist";
        case ResourceProblem::Symlink:
          return "publication target cannot be reached: it or a folder on its path is a "
                 "symbolic link";
        case ResourceProblem::NotRegularFile:
          return "publication target cannot be reached: it is not a regular file or a folder "
                 "on its path is not a folder";
        // `target_unreachable` accepts every problem value, so those without a wording of their
        // own get the general text below.
        default:
          break;
      }
      text = "publication target cannot be reached";
      break;
    case PublicationErrorKind::PathMismatch:
      text = "publication path does not match explicit target";
      break;
    case PublicationErrorKind::OutputByteLimit:
      text = "publication output byte limit";
      break;
    case PublicationErrorKind::TemporaryNamesExist:
      text = "publication temporary names already exist";
      break;
    case PublicationErrorKind::TargetChanged:
      text = "publication target changed";
      break;
    case PublicationErrorKind::ArtifactFailed:
      // The reason (no space left, a read-only file system, a locked
      // directory, too many open files ...) is what the reader acts on.
      return "artifact publication failed: " + io_failure_text(error.io);
    case PublicationErrorKind::CleanupFailed: {
      // The chain of causes is built one level at a time, so it is short;
      // a missing cause reads as empty rather than ending the routine.
      std::string composed = error.inner ? publication_error_text(*error.inner) : std::string();
      composed += "; temporary cleanup failed beneath selected parent at ";
      composed += error.staging_path;
      composed += ": ";
      composed += io_failure_text(error.io);
      return composed;
    }
  }
  return std::string(text);
}

}  // namespace quelt
