/*
 * Keeps a save's directory locks in one list, keyed by directory identity. `acquire` adds an entry
 * only once its descriptor is confirmed and locked, so an early return closes the new descriptor
 * and leaves the list as it was.
 */
#include "adapters/file_publication/publication_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace quelt {

PublicationLocks& PublicationLocks::operator=(PublicationLocks&& other) noexcept {
  if (this != &other) {
    // The locks held so far are given up before the other list's are taken over.
    release();
    locks_ = std::move(other.locks_);
  }
  return *this;
}

bool PublicationLocks::holds(const FileIdentity& directory) const {
  for (const PublicationLock& lock : locks_) {
    if (lock.directory == directory) return true;
  }
  return false;
}

void PublicationLocks::release() noexcept {
  // Closing the descriptor releases its lock.
  for (PublicationLock& lock : locks_) lock.handle = UniqueFd();
  locks_.clear();
}

std::expected<void, PublicationError> PublicationLocks::acquire(int directory,
                                                                const FileIdentity& identity) {
  // A second flock through a new descriptor would conflict with the lock this list already has, so
  // a repeated directory succeeds here.
  if (holds(identity)) return {};
  // A descriptor of its own, opened for reading: the target's descriptor may
  // be a path-only one, which cannot carry a lock.
  const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(PublicationError::artifact_failed(io_failure_from_errno(errno)));
  UniqueFd handle(fd);
  auto opened = file_identity(handle.get());
  if (!opened) return std::unexpected(PublicationError::artifact_failed(opened.error()));
  // The lock must be on the directory the caller identified, so the newly opened descriptor is
  // compared before it is locked.
  if (opened->identity != identity) {
    return std::unexpected(PublicationError::of(PublicationErrorKind::TargetChanged));
  }
  while (::flock(handle.get(), LOCK_EX | LOCK_NB) != 0) {
    // A signal interrupted the call without a verdict on the lock, so it is tried again.
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      return std::unexpected(PublicationError::artifact_failed(
          IoFailure{IoFailureKind::WouldBlock, 0, kDirectoryLockedText}));
    }
    return std::unexpected(PublicationError::artifact_failed(io_failure_from_errno(errno)));
  }
  locks_.push_back(PublicationLock{identity, std::move(handle)});
  return {};
}

}  // namespace quelt
