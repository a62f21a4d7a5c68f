#include "adapters/file_resolver/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace quelt {

namespace {

constexpr std::size_t kChunk = 65536;

ProbedEntry probed_of(const struct stat& st) {
  ProbedKind kind = ProbedKind::Other;
  if (S_ISREG(st.st_mode)) {
    kind = ProbedKind::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    kind = ProbedKind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    kind = ProbedKind::SymbolicLink;
  }
  return ProbedEntry{kind, FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                                        static_cast<std::uint64_t>(st.st_ino)}};
}

// One read(2), retried when a signal interrupts it.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
  while (true) {
    const ssize_t count = ::read(fd, buffer, size);
    if (count >= 0 || errno != EINTR) return count;
  }
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::expected<ProbedEntry, ResourcePortFailure> probe_child(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return port_failure(errno == ENOENT || errno == ENOTDIR ? ResourcePortFailureKind::Missing
                                                            : ResourcePortFailureKind::Unreadable);
  }
  return probed_of(st);
}

std::expected<ProbedEntry, ResourcePortFailure> probe_handle(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return port_failure(ResourcePortFailureKind::Unreadable);
  return probed_of(st);
}

std::expected<UniqueFd, ResourcePortFailure> duplicate_handle(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return port_failure(ResourcePortFailureKind::Unreadable);
  return UniqueFd(copy);
}

std::expected<UniqueFd, ResourcePortFailure> open_root_directory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return port_failure(ResourcePortFailureKind::Root);
  return UniqueFd(fd);
}

std::expected<UniqueFd, ResourcePortFailure> open_child_directory(int dir,
                                                                  const std::string& name) {
#ifdef O_PATH
  // Walking through a directory needs search permission only.
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif
  const int fd = ::openat(dir, name.c_str(), kFlags);
  if (fd < 0) return port_failure(ResourcePortFailureKind::Unreadable);
  return UniqueFd(fd);
}

std::expected<UniqueFd, ResourcePortFailure> open_child_file(int dir, const std::string& name) {
  // O_NONBLOCK keeps a FIFO swapped in after the probe from blocking the
  // open; the identity check that follows refuses it.
  const int fd =
      ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return port_failure(ResourcePortFailureKind::Unreadable);
  return UniqueFd(fd);
}

std::optional<std::string> canonical_path_text(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::expected<std::string, ResourcePortFailure> read_bounded(int fd, std::uint64_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return port_failure(ResourcePortFailureKind::Unreadable);
  const auto claimed = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
  if (claimed > limit) return std::unexpected(ResourcePortFailure::limit_of(claimed));

  return read_at_most(fd, limit, claimed);
}

std::expected<std::string, ResourcePortFailure> read_at_most(int fd, std::uint64_t limit,
                                                             std::uint64_t size_hint) {
  std::string content;
  content.reserve(static_cast<std::size_t>(size_hint < limit ? size_hint : limit));
  std::array<char, kChunk> buffer;
  std::uint64_t total = 0;
  while (true) {
    // Ask for one byte more than the budget still allows, so that a file
    // holding more than it claimed is noticed without reading far past it.
    const std::uint64_t room = limit - total;
    const std::size_t want = room >= kChunk ? kChunk : static_cast<std::size_t>(room) + 1;
    const ssize_t count = read_some(fd, buffer.data(), want);
    if (count < 0) return port_failure(ResourcePortFailureKind::Unreadable);
    if (count == 0) return content;
    total += static_cast<std::uint64_t>(count);
    if (total > limit) return std::unexpected(ResourcePortFailure::limit_of(total));
    content.append(buffer.data(), static_cast<std::size_t>(count));
  }
}

bool content_still_equal(int fd, std::string_view content) {
  std::array<char, kChunk> buffer;
  std::size_t offset = 0;
  while (true) {
    const std::size_t left = content.size() - offset;
    const std::size_t want = left >= kChunk ? kChunk : left + 1;
    const ssize_t count = read_some(fd, buffer.data(), want);
    if (count < 0) return false;
    if (count == 0) return offset == content.size();
    const auto size = static_cast<std::size_t>(count);
    if (size > left) return false;
    if (content.substr(offset, size) != std::string_view(buffer.data(), size)) return false;
    offset += size;
  }
}

}  // namespace quelt
