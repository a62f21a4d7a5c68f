// File access by handle on POSIX systems: every file below a directory is
// reached relative to an open directory descriptor, one validated name at a
// time, without following symbolic links, and two descriptors name the same
// object exactly when their device and inode numbers are equal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/resource/resource_port.h"

namespace quelt {

class ContentDigester;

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

// The kinds of failure callers tell apart.
enum class IoFailureKind : std::uint8_t {
  NotFound,
  AlreadyExists,
  PermissionDenied,
  WouldBlock,
  InvalidInput,
  InvalidData,
  Interrupted,
  WriteZero,
  Other,
};

// The failure of a system call (its error number) or of a rule of this
// layer (its fixed text).
struct IoFailure {
  IoFailureKind kind = IoFailureKind::Other;
  int error_number = 0;   // 0 for a rule of this layer
  std::string_view text;  // empty for a system error
  friend bool operator==(const IoFailure&, const IoFailure&) = default;
};

// The fixed texts of this layer's refusals.
inline constexpr std::string_view kInvalidChildNameText = "invalid relative child name";
inline constexpr std::string_view kChildNameTooLongText = "child name too long";
inline constexpr std::string_view kPublicationNameText =
    "publication name is not representable through Win32 paths";
inline constexpr std::string_view kReparsePointText = "resource path contains a reparse point";
inline constexpr std::string_view kWrongFileKindText = "resource path has the wrong file kind";
inline constexpr std::string_view kRootNotAbsoluteText = "root must be absolute";

// The failure of a system call that set `error_number`.
IoFailure io_failure_from_errno(int error_number);
// The fixed text of a failure, or the system's description of its error.
std::string io_failure_text(const IoFailure& failure);
// The port's "unreadable", carrying that text.
ResourceFailure unreadable_failure(const IoFailure& failure);

// A component below a directory: not empty, "." or "..", none of '/', '\',
// ':' and NUL, valid UTF-8, and fewer than 32,768 UTF-16 units long.
std::expected<void, IoFailure> check_child_name(std::string_view name);

// A child name that may also name a published file wherever outputs are
// copied to: no reserved device stem (CON, PRN, AUX, NUL, COM1-9, LPT1-9,
// COM and LPT with a superscript digit), no trailing space or '.', no
// control character and none of '"', '*', '<', '>', '?' and '|'.
std::expected<void, IoFailure> check_publication_name(std::string_view name);

enum class ProbedKind : std::uint8_t { Regular, Directory, SymbolicLink, Other };

struct ProbedEntry {
  ProbedKind kind = ProbedKind::Other;
  FileIdentity identity;
  friend bool operator==(const ProbedEntry&, const ProbedEntry&) = default;
};

// The kind and identity of `name` in the directory `dir`, without following
// a link.
std::expected<ProbedEntry, IoFailure> probe_child(int dir, std::string_view name);

// The kind and identity of an open descriptor.
std::expected<ProbedEntry, IoFailure> file_identity(int fd);

// A duplicate of a descriptor, closed on exec.
std::expected<UniqueFd, IoFailure> duplicate_handle(int fd);

// Opens an absolute directory path as a root; a link in its last component
// is refused (the canonical path of a root holds none).
std::expected<UniqueFd, IoFailure> open_root_directory(std::string_view path);

// Opens a child of `dir` as a directory to walk through, or as a regular
// file to read. Neither follows a link (kReparsePointText) and each refuses
// another kind of entry (kWrongFileKindText).
std::expected<UniqueFd, IoFailure> open_child_directory(int dir, std::string_view name);
std::expected<UniqueFd, IoFailure> open_child_file(int dir, std::string_view name);

// The canonical absolute path of an existing path, links resolved.
std::expected<std::string, IoFailure> canonical_path_text(std::string_view path);

// Moves the entry `name` of `from_dir` into `to_dir` as `new_name`,
// replacing a file of that name, once the entry is checked to still be the
// object `expected`.
std::expected<void, IoFailure> rename_into(int to_dir, int from_dir, std::string_view name,
                                           const FileIdentity& expected, std::string_view new_name);

// Removes the entry `name` of `dir` (an empty directory or a file) once it
// is checked to still be the object `expected`.
std::expected<void, IoFailure> mark_for_deletion(int dir, std::string_view name,
                                                 const FileIdentity& expected);

// What an open file's metadata says about its content: its size and the
// times of its last change of content and of status. A file whose stamp is
// the same before and after a read was not written while it was read.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

std::expected<FileStamp, IoFailure> file_stamp(int fd);

// Reads the whole content of an open file, never more than `limit` bytes:
// a size above the limit is refused before reading, and the read stops one
// byte past the limit whatever the file claimed, so a file that grows while
// it is read is refused too. `Limit` carries the size found or the bytes
// read so far, and so does a buffer that cannot be allocated; a read error
// is `Unreadable`. A digester given is fed every byte as it is read.
std::expected<std::string, ResourceFailure> read_bounded(int fd, std::uint64_t limit,
                                                         ContentDigester* digest = nullptr);

// The read loop of read_bounded, after the size check: reads to the end,
// asking each time for one byte more than the budget still allows, and
// refuses with the bytes read so far once they pass the limit. A read the
// thread's stop poll stops is cancelled.
std::expected<std::string, ResourceFailure> read_at_most(int fd, std::uint64_t limit,
                                                             std::uint64_t size_hint = 0,
                                                             ContentDigester* digest = nullptr);

// Reads an open file again and compares it with `content` chunk by chunk;
// false when it differs, is longer or shorter, or cannot be read, and when
// the thread's stop poll asks to stop.
bool content_still_equal(int fd, std::string_view content);

}  // namespace quelt
