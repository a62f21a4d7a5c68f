#include "adapters/file_publication/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quelt {

namespace {

// Staging names carry the process id and a counter shared by every save of
// the process.
std::atomic<std::uint64_t> staging_counter{0};
constexpr int kStagingAttempts = 64;

// Large files that lost their last name, not freed yet: candidates removed
// from their staging, and targets a save replaced. Freeing a removed file's
// blocks takes about as long as writing them did: a save that stops answers
// at once, a save that replaces a large file renames over it without
// freeing it, and later stagings free the held files a slice before each
// piece they write (cutting one short, then closing it), so that no single
// step holds a save up. The process's end frees any left; the files have no
// name meanwhile.
constexpr std::uint64_t kHeldCandidateBytes = std::uint64_t{8} << 20;
constexpr std::uint64_t kFreedSliceBytes = std::uint64_t{32} << 20;
constexpr std::size_t kHeldCandidates = 8;

struct HeldCandidate {
  UniqueFd fd;
  std::uint64_t size = 0;
};

struct RemovedCandidates {
  std::mutex lock;
  std::vector<HeldCandidate> held;
};

RemovedCandidates& removed_candidates() {
  static RemovedCandidates candidates;
  return candidates;
}

void hold_removed_candidate(UniqueFd candidate, std::uint64_t size) {
  RemovedCandidates& candidates = removed_candidates();
  HeldCandidate oldest;
  const std::lock_guard guard(candidates.lock);
  if (candidates.held.size() == kHeldCandidates) {
    oldest = std::move(candidates.held.front());
    candidates.held.erase(candidates.held.begin());
  }
  candidates.held.push_back(HeldCandidate{std::move(candidate), size});
}

// Frees one slice of the first held candidate, closing it once empty or
// once it cannot be cut.
void free_removed_candidate_slice() {
  RemovedCandidates& candidates = removed_candidates();
  HeldCandidate done;
  const std::lock_guard guard(candidates.lock);
  if (candidates.held.empty()) return;
  HeldCandidate& first = candidates.held.front();
  const std::uint64_t kept = first.size > kFreedSliceBytes ? first.size - kFreedSliceBytes : 0;
  if (kept > 0 && ::ftruncate(first.fd.get(), static_cast<off_t>(kept)) == 0) {
    first.size = kept;
    return;
  }
  done = std::move(first);
  candidates.held.erase(candidates.held.begin());
}

std::unexpected<PublicationError> staging_failure(PublicationErrorKind kind) {
  return std::unexpected(PublicationError::of(kind));
}

std::unexpected<PublicationError> staging_io_failure(const IoFailure& failure) {
  return std::unexpected(PublicationError::artifact_failed(failure));
}

std::unexpected<PublicationError> staging_errno_failure() {
  return staging_io_failure(io_failure_from_errno(errno));
}

std::string staging_name_for(std::uint64_t counter) {
  return ".quelt-output-" + std::to_string(::getpid()) + "-" + std::to_string(counter) + ".stage";
}

// Runs the removal of a staging after `error`; a removal that fails too
// becomes part of the failure reported.
PublicationError after_cleanup(StagedFile& staged, PublicationError error) {
  auto removed = remove_staging(staged);
  if (removed) return error;
  return PublicationError::cleanup_failed(std::move(error), staging_path(staged), removed.error());
}

std::unexpected<PublicationError> cleaned_failure(StagedFile& staged, PublicationError error) {
  return std::unexpected(after_cleanup(staged, std::move(error)));
}

// Writes all of `bytes`, repeating an interrupted or partial write.
std::expected<void, IoFailure> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_failure_from_errno(errno));
    }
    if (count == 0) return std::unexpected(IoFailure{IoFailureKind::WriteZero, 0, {}});
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

// The candidate's bytes between two flushes of what it holds so far.
constexpr std::uint64_t kFlushedStretchBytes = std::uint64_t{64} << 20;

// Starts writing bytes [begin, end) of the candidate to the disk, waits for
// those written before them, and every 64 MiB flushes the candidate, so
// that the flush that finishes the file has little left to do: the time a
// large output takes to reach the disk is spent between its pieces, where a
// save can still be stopped, instead of in one flush that cannot be. A
// failure is the write's: the system reports it once only.
std::expected<void, IoFailure> write_behind(StagedFile& staged, std::uint64_t begin,
                                            std::uint64_t end) {
#ifdef __linux__
  const int fd = staged.candidate.get();
  const auto sync_range = [fd](std::uint64_t from, std::uint64_t to,
                               unsigned int flags) -> std::expected<void, IoFailure> {
    while (::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(to - from), flags) !=
           0) {
      // A system that cannot write behind leaves it all to the last flush.
      if (errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == ESPIPE) return {};
      if (errno != EINTR) return std::unexpected(io_failure_from_errno(errno));
    }
    return {};
  };
  if (begin > staged.written_back) {
    QUELT_RETURN_IF_ERROR(sync_range(staged.written_back, begin,
                                     SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                         SYNC_FILE_RANGE_WAIT_AFTER));
    staged.written_back = begin;
  }
  if (end > begin) QUELT_RETURN_IF_ERROR(sync_range(begin, end, SYNC_FILE_RANGE_WRITE));
  if (staged.written_back / kFlushedStretchBytes > staged.flushed / kFlushedStretchBytes) {
    while (::fdatasync(fd) != 0) {
      if (errno != EINTR) return std::unexpected(io_failure_from_errno(errno));
    }
    staged.flushed = staged.written_back;
  }
#else
  static_cast<void>(staged);
  static_cast<void>(begin);
  static_cast<void>(end);
#endif
  return {};
}

std::expected<void, IoFailure> flush_descriptor(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(io_failure_from_errno(errno));
  }
  return {};
}

// The permissions the published file takes: those of the file it replaces,
// or those the candidate was created with, as any new file of the process
// would be. Only the staging stays private.
mode_t published_mode(const FileTarget& target, const StagedFile& staged) {
  struct stat st {};
  if (::fstatat(target.directory.get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(st.st_mode)) {
    return st.st_mode & 0777;
  }
  return static_cast<mode_t>(staged.created_mode);
}

// Creates the staging directory beside the target, trying fresh names while
// one is taken.
std::expected<std::string, PublicationError> create_staging_directory(const FileTarget& target,
                                                                      int parent) {
  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    std::string name = staging_name_for(staging_counter.fetch_add(1));
    if (name == target.name) continue;
    if (::mkdirat(parent, name.c_str(), 0700) == 0) return name;
    if (errno != EEXIST) return staging_errno_failure();
  }
  return staging_failure(PublicationErrorKind::TemporaryNamesExist);
}

// The candidate handle and its name in the staging directory still name
// one regular file.
std::expected<bool, IoFailure> candidate_in_place(const StagedFile& staged) {
  QUELT_ASSIGN_OR_RETURN(const ProbedEntry held, file_identity(staged.candidate.get()));
  QUELT_ASSIGN_OR_RETURN(const ProbedEntry named,
                         probe_child(staged.staging_directory.get(), kCandidateName));
  return held.kind == ProbedKind::Regular && named.kind == ProbedKind::Regular &&
         held.identity == named.identity;
}

}  // namespace

StagedFile::StagedFile(StagedFile&& other) noexcept
    : candidate(std::move(other.candidate)),
      parent(std::move(other.parent)),
      staging_name(std::move(other.staging_name)),
      parent_directory(std::move(other.parent_directory)),
      staging_directory(std::move(other.staging_directory)),
      staging_identity(other.staging_identity),
      removed(other.removed),
      written(other.written),
      written_back(other.written_back),
      flushed(other.flushed),
      created_mode(other.created_mode) {
  other.removed = true;
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    if (!removed && staging_directory.valid()) (void)remove_staging(*this);
    candidate = std::move(other.candidate);
    parent = std::move(other.parent);
    staging_name = std::move(other.staging_name);
    parent_directory = std::move(other.parent_directory);
    staging_directory = std::move(other.staging_directory);
    staging_identity = other.staging_identity;
    removed = other.removed;
    written = other.written;
    written_back = other.written_back;
    flushed = other.flushed;
    created_mode = other.created_mode;
    other.removed = true;
  }
  return *this;
}

StagedFile::~StagedFile() {
  if (!removed && staging_directory.valid()) (void)remove_staging(*this);
}

std::string staging_path(const StagedFile& staged) {
  std::string path = staged.parent;
  if (!path.ends_with('/')) path += '/';
  path += staged.staging_name;
  return path;
}

std::expected<StagedFile, PublicationError> stage_candidate(const FileTarget& target,
                                                            PublicationLocks& locks,
                                                            std::string_view path_text) {
  if (path_text != target.path) return staging_failure(PublicationErrorKind::PathMismatch);
  auto directory = file_identity(target.directory.get());
  if (!directory) return staging_io_failure(directory.error());
  QUELT_RETURN_IF_ERROR(locks.acquire(target.directory.get(), directory->identity));
  QUELT_RETURN_IF_ERROR(check_existing_target(target));

  // A descriptor that can be flushed, of the directory the target names.
  const int parent_fd = ::openat(target.directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return staging_errno_failure();
  UniqueFd parent(parent_fd);
  auto reopened = file_identity(parent.get());
  if (!reopened) return staging_io_failure(reopened.error());
  if (reopened->identity != directory->identity) {
    return staging_failure(PublicationErrorKind::TargetChanged);
  }

  QUELT_ASSIGN_OR_RETURN(std::string name, create_staging_directory(target, parent.get()));
  StagedFile staged;
  staged.parent = target.parent;
  staged.staging_name = std::move(name);
  staged.parent_directory = std::move(parent);
  // The directory made is known by its identity before it is opened, so
  // that whatever fails from here on removes it, and nothing else.
  auto made = probe_child(staged.parent_directory.get(), staged.staging_name);
  const IoFailure unconfirmed{IoFailureKind::Other, 0, kStagingDirectoryChangedText};
  if (!made || made->kind != ProbedKind::Directory) {
    // Without its identity nothing may be removed: the path is reported.
    return std::unexpected(PublicationError::cleanup_failed(
        PublicationError::artifact_failed(made ? unconfirmed : made.error()), staging_path(staged),
        unconfirmed));
  }
  staged.staging_identity = made->identity;
  // It is opened by name without following a link; from here on it is
  // reached through this descriptor only.
  const int staging_fd = ::openat(staged.parent_directory.get(), staged.staging_name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (staging_fd < 0) {
    return cleaned_failure(staged, PublicationError::artifact_failed(io_failure_from_errno(errno)));
  }
  staged.staging_directory = UniqueFd(staging_fd);
  auto opened = file_identity(staged.staging_directory.get());
  if (!opened) return cleaned_failure(staged, PublicationError::artifact_failed(opened.error()));
  if (opened->identity != staged.staging_identity) {
    return cleaned_failure(staged, PublicationError::artifact_failed(unconfirmed));
  }

  const int candidate_fd =
      ::openat(staged.staging_directory.get(), std::string(kCandidateName).c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (candidate_fd < 0) {
    return cleaned_failure(staged, PublicationError::artifact_failed(io_failure_from_errno(errno)));
  }
  staged.candidate = UniqueFd(candidate_fd);
  // The system gave the candidate the permissions of a new file (the
  // creation mask applied); they are kept for a target that does not exist
  // yet, and the candidate is private until it is published. Learning the
  // mask this way opens nothing, so it holds when no descriptor is left.
  struct stat created {};
  if (::fstat(staged.candidate.get(), &created) != 0) {
    return cleaned_failure(staged, PublicationError::artifact_failed(io_failure_from_errno(errno)));
  }
  staged.created_mode = created.st_mode & 0777;
  if (::fchmod(staged.candidate.get(), 0600) != 0) {
    return cleaned_failure(staged, PublicationError::artifact_failed(io_failure_from_errno(errno)));
  }
  auto candidate_identity = file_identity(staged.candidate.get());
  if (!candidate_identity) {
    return cleaned_failure(staged, PublicationError::artifact_failed(candidate_identity.error()));
  }
  if (candidate_identity->kind != ProbedKind::Regular) {
    const IoFailure wrong_kind =
        candidate_identity->kind == ProbedKind::SymbolicLink
            ? IoFailure{IoFailureKind::PermissionDenied, 0, kReparsePointText}
            : IoFailure{IoFailureKind::InvalidInput, 0, kWrongFileKindText};
    return cleaned_failure(staged, PublicationError::artifact_failed(wrong_kind));
  }
  return staged;
}

std::expected<void, PublicationError> write_staged_bytes(StagedFile& staged,
                                                         std::string_view bytes) {
  const std::uint64_t size = bytes.size();
  if (size > UINT64_MAX - staged.written) {
    return cleaned_failure(staged, PublicationError::output_byte_limit(std::nullopt));
  }
  const std::uint64_t total = staged.written + size;
  if (total > kOutputBytesLimit) {
    return cleaned_failure(staged, PublicationError::output_byte_limit(total));
  }
  if (!staged.candidate.valid()) {
    return cleaned_failure(staged, PublicationError::of(PublicationErrorKind::TargetChanged));
  }
  free_removed_candidate_slice();
  if (auto written = write_all(staged.candidate.get(), bytes); !written) {
    return cleaned_failure(staged, PublicationError::artifact_failed(written.error()));
  }
  if (auto behind = write_behind(staged, staged.written, total); !behind) {
    return cleaned_failure(staged, PublicationError::artifact_failed(behind.error()));
  }
  staged.written = total;
  return {};
}

std::expected<StagedFile, PublicationError> stage_file_bytes(const FileTarget& target,
                                                             PublicationLocks& locks,
                                                             std::string_view path_text,
                                                             std::string_view bytes) {
  if (path_text != target.path) return staging_failure(PublicationErrorKind::PathMismatch);
  if (bytes.size() > kOutputBytesLimit) {
    return std::unexpected(PublicationError::output_byte_limit(bytes.size()));
  }
  QUELT_ASSIGN_OR_RETURN(StagedFile staged, stage_candidate(target, locks, path_text));
  QUELT_RETURN_IF_ERROR(write_staged_bytes(staged, bytes));
  return finish_staged_file(std::move(staged));
}

std::expected<StagedFile, PublicationError> finish_staged_file(StagedFile staged) {
  const auto changed = PublicationError::of(PublicationErrorKind::TargetChanged);
  if (!staged.candidate.valid()) return cleaned_failure(staged, changed);
  if (auto flushed = flush_descriptor(staged.candidate.get()); !flushed) {
    return cleaned_failure(staged, PublicationError::artifact_failed(flushed.error()));
  }
  auto in_place = candidate_in_place(staged);
  if (!in_place)
    return cleaned_failure(staged, PublicationError::artifact_failed(in_place.error()));
  if (!*in_place) return cleaned_failure(staged, changed);
  if (auto flushed = flush_descriptor(staged.staging_directory.get()); !flushed) {
    return cleaned_failure(staged, PublicationError::artifact_failed(flushed.error()));
  }
  return staged;
}

// The target a save is about to replace, open, when it is large enough for
// freeing it to hold the rename up; not open otherwise. A target that
// cannot be opened for writing is replaced as it is.
UniqueFd open_replaced_target(const FileTarget& target) {
  UniqueFd replaced(::openat(target.directory.get(), target.name.c_str(),
                             O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat st {};
  if (!replaced.valid() || ::fstat(replaced.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) < kHeldCandidateBytes) {
    return UniqueFd();
  }
  return replaced;
}

// Once the rename took the replaced target's name, the file is held for
// later stagings to free when no other name keeps it; a file another link
// still names is only closed, since its blocks stay in use.
void hold_replaced_target(UniqueFd replaced) {
  if (!replaced.valid()) return;
  struct stat st {};
  if (::fstat(replaced.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 0) return;
  hold_removed_candidate(std::move(replaced), static_cast<std::uint64_t>(st.st_size));
}

std::expected<void, PublicationError> commit_staged_file(const FileTarget& target,
                                                         StagedFile staged) {
  const auto changed = PublicationError::of(PublicationErrorKind::TargetChanged);
  if (!staged.candidate.valid()) return cleaned_failure(staged, changed);
  auto held = file_identity(staged.candidate.get());
  if (!held) return cleaned_failure(staged, PublicationError::artifact_failed(held.error()));
  auto in_place = candidate_in_place(staged);
  if (!in_place)
    return cleaned_failure(staged, PublicationError::artifact_failed(in_place.error()));
  if (!*in_place) return cleaned_failure(staged, changed);
  if (auto existing = check_existing_target(target); !existing) {
    return cleaned_failure(staged, existing.error());
  }
  if (::fchmod(staged.candidate.get(), published_mode(target, staged)) != 0) {
    return cleaned_failure(staged, PublicationError::artifact_failed(io_failure_from_errno(errno)));
  }
  UniqueFd replaced = open_replaced_target(target);
  if (auto moved = rename_into(target.directory.get(), staged.staging_directory.get(),
                               kCandidateName, held->identity, target.name);
      !moved) {
    return cleaned_failure(staged, PublicationError::artifact_failed(moved.error()));
  }
  hold_replaced_target(std::move(replaced));
  staged.candidate = UniqueFd();
  // The target is in place; a staging left behind is not worth a failure.
  (void)remove_staging(staged);
  // Without this the rename may not survive a crash: the save is not done.
  if (auto flushed = flush_descriptor(staged.parent_directory.get()); !flushed) {
    return std::unexpected(PublicationError::artifact_failed(flushed.error()));
  }
  return {};
}

std::expected<void, IoFailure> remove_staging(StagedFile& staged) {
  if (staged.removed) return {};
  // A staging directory never opened holds no candidate.
  std::expected<ProbedEntry, IoFailure> candidate = std::unexpected(io_failure_from_errno(ENOENT));
  if (staged.staging_directory.valid()) {
    candidate = probe_child(staged.staging_directory.get(), kCandidateName);
  }
  if (candidate) {
    if (!staged.candidate.valid())
      return std::unexpected(IoFailure{IoFailureKind::Other, 0, kCandidateChangedText});
    QUELT_ASSIGN_OR_RETURN(const ProbedEntry held, file_identity(staged.candidate.get()));
    if (held.identity != candidate->identity) {
      return std::unexpected(IoFailure{IoFailureKind::Other, 0, kCandidateChangedText});
    }
    QUELT_RETURN_IF_ERROR(
        mark_for_deletion(staged.staging_directory.get(), kCandidateName, held.identity));
    if (staged.written >= kHeldCandidateBytes) {
      hold_removed_candidate(std::move(staged.candidate), staged.written);
    }
    staged.candidate = UniqueFd();
  } else if (candidate.error().kind == IoFailureKind::NotFound) {
    staged.candidate = UniqueFd();
  } else {
    return std::unexpected(candidate.error());
  }
  auto directory = probe_child(staged.parent_directory.get(), staged.staging_name);
  if (!directory || directory->kind != ProbedKind::Directory ||
      directory->identity != staged.staging_identity) {
    return std::unexpected(IoFailure{IoFailureKind::Other, 0, kStagingDirectoryChangedText});
  }
  QUELT_RETURN_IF_ERROR(mark_for_deletion(staged.parent_directory.get(), staged.staging_name,
                                          staged.staging_identity));
  staged.removed = true;
  staged.staging_directory = UniqueFd();
  return {};
}

std::expected<void, StagingRemovalFailure> discard_staged_file(StagedFile staged) {
  if (auto removed = remove_staging(staged); !removed) {
    return std::unexpected(StagingRemovalFailure{staging_path(staged), removed.error()});
  }
  return {};
}

std::expected<void, PublicationError> write_fixed_file_windows(const FileTarget& target,
                                                               std::string_view path_text,
                                                               std::string_view content) {
  PublicationLocks locks;
  QUELT_ASSIGN_OR_RETURN(StagedFile staged, stage_file_bytes(target, locks, path_text, content));
  return commit_staged_file(target, std::move(staged));
}

}  // namespace quelt
