// The publication lock: one save at a time publishes into a directory,
// across every process of the machine.
//
// The lock is an exclusive flock(2) on a descriptor of the target directory
// itself, taken without waiting. No lock file is created anywhere, and the
// kernel releases the lock when the process that holds it ends, however it
// ends. The lock belongs to the open descriptor: a second lock on the same
// directory, even from this process, is refused while the first is held, so
// one save keeps all its locks in one list and takes each directory once.
#pragma once

#include <expected>
#include <vector>

#include "adapters/file_publication/publication_error.h"
#include "adapters/file_resolver/posix_file.h"

namespace quelt {

struct PublicationLock {
  FileIdentity directory;
  UniqueFd handle;  // holds the lock while open
};

// The locks held by one save. Dropping the list releases them in the order
// they were taken.
class PublicationLocks {
 public:
  PublicationLocks() = default;
  PublicationLocks(PublicationLocks&&) noexcept = default;
  PublicationLocks& operator=(PublicationLocks&& other) noexcept;
  PublicationLocks(const PublicationLocks&) = delete;
  PublicationLocks& operator=(const PublicationLocks&) = delete;
  ~PublicationLocks() { release(); }

  bool holds(const FileIdentity& directory) const;
  std::size_t size() const noexcept { return locks_.size(); }
  void release() noexcept;

  // Locks the directory `directory` (of identity `identity`) unless this list
  // already holds it. A directory locked by another save fails at once with
  // would_block "publication directory is locked".
  std::expected<void, PublicationError> acquire(int directory, const FileIdentity& identity);

 private:
  std::vector<PublicationLock> locks_;
};

}  // namespace quelt
