// File access by handle on POSIX systems: every file below a directory is
// reached relative to an open directory descriptor, one name at a time,
// without following symbolic links.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/resource/resource_port.h"

namespace quelt {

// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept;

 private:
  int fd_ = -1;
};

enum class ProbedKind : std::uint8_t { Regular, Directory, SymbolicLink, Other };

struct ProbedEntry {
  ProbedKind kind = ProbedKind::Other;
  FileIdentity identity;
  friend bool operator==(const ProbedEntry&, const ProbedEntry&) = default;
};

// The kind and identity of `name` in the directory `dir`, without following
// a link: `Missing` when nothing is there, `Unreadable` for any other error.
std::expected<ProbedEntry, ResourcePortFailure> probe_child(int dir, const std::string& name);

// The kind and identity of an open descriptor.
std::expected<ProbedEntry, ResourcePortFailure> probe_handle(int fd);

// A duplicate of a descriptor, closed on exec.
std::expected<UniqueFd, ResourcePortFailure> duplicate_handle(int fd);

// Opens a directory by path (following links), for use as a root.
std::expected<UniqueFd, ResourcePortFailure> open_root_directory(const std::string& path);

// Opens a child of `dir` as a directory to walk through, or as a regular
// file to read; neither follows a link.
std::expected<UniqueFd, ResourcePortFailure> open_child_directory(int dir, const std::string& name);
std::expected<UniqueFd, ResourcePortFailure> open_child_file(int dir, const std::string& name);

// The canonical absolute path of an existing path (links resolved).
std::optional<std::string> canonical_path_text(const std::string& path);

// Reads the whole content of an open file, never more than `limit` bytes:
// a size above the limit is refused before reading, and the read stops one
// byte past the limit whatever the file claimed, so a file that grows while
// it is read is refused too. `Limit` carries the size found or the bytes
// read so far; a read error is `Unreadable`.
std::expected<std::string, ResourcePortFailure> read_bounded(int fd, std::uint64_t limit);

// The read loop of read_bounded, after the size check: reads to the end,
// asking each time for one byte more than the budget still allows, and
// refuses with the bytes read so far once they pass the limit.
std::expected<std::string, ResourcePortFailure> read_at_most(int fd, std::uint64_t limit,
                                                             std::uint64_t size_hint = 0);

// Reads an open file again and compares it with `content` chunk by chunk;
// false when it differs, is longer or shorter, or cannot be read.
bool content_still_equal(int fd, std::string_view content);

}  // namespace quelt
