/*
 * Opens, probes, reads, renames and removes files through directory descriptors, one name at a
 * time, and turns system errors into failure values. Child names are checked before a system call
 * sees them, and opens refuse a link as the last component. The kind of an opened child is taken
 * from its descriptor, and rename and removal first compare the entry's identity with the one the
 * caller expects. Reading fills one string, feeds an optional digest with the same bytes, and asks
 * the stop poll between pieces.
 */
#include "adapters/file_resolver/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "adapters/file_resolver/large_pages.h"
#include "core/expression/ascii.h"
#include "core/file/content_digest.h"
#include "core/file/path_components.h"
#include "core/stop_poll/stop_poll.h"
#include "core/value/utf8_code_point.h"

namespace quelt {

namespace {

// Size of the stack buffer used for the tail of a read and for comparing; the claimed part of a
// file bypasses it.
constexpr std::size_t kReadChunk = 65536;
// Bytes read, or compared, between two questions to the thread's stop poll:
// a few milliseconds of reading from the page cache.
constexpr std::size_t kStopPollReadBytes = std::size_t{8} << 20;
// A name of this many UTF-16 units or more does not fit a native name's
// 16-bit byte length on the systems outputs are shared with.
constexpr std::uint64_t kChildNameUnitLimit = 0x8000;

// Device and inode together form the identity, as an inode number is unique only within its file
// system. A link shows up as SymbolicLink only if the caller's stat did not follow it.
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
    // Zero, the end of the file, is returned like any count. On -1, errno still holds the reason
    // for the caller.
    if (count >= 0 || errno != EINTR) return count;
  }
}

IoFailure fixed_failure(IoFailureKind kind, std::string_view text) { return {kind, 0, text}; }

// Must directly follow the failed call, before anything else can change errno.
std::unexpected<IoFailure> last_io_failure() {
  return std::unexpected(io_failure_from_errno(errno));
}

// The name as a NUL-terminated text for the system calls; check_child_name
// has already refused an inner NUL.
std::string c_name(std::string_view name) { return std::string(name); }

// Why an open with O_NOFOLLOW failed: O_NOFOLLOW refuses a link (with
// ELOOP, or ENOTDIR under O_DIRECTORY) and O_DIRECTORY another kind (with
// ENOTDIR), the same refusals as a descriptor of the wrong kind.
IoFailure refused_open(int dir, const char* name, int open_errno) {
  if (open_errno != ELOOP && open_errno != ENOTDIR) return io_failure_from_errno(open_errno);
  struct stat st {};
  // ELOOP settles the matter alone. ENOTDIR is ambiguous under O_DIRECTORY, where a link and a
  // plain file both give it, so the entry is looked at without following it: a link becomes
  // PermissionDenied, a plain file InvalidInput.
  if (open_errno == ELOOP ||
      (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))) {
    return fixed_failure(IoFailureKind::PermissionDenied, kReparsePointText);
  }
  return fixed_failure(IoFailureKind::InvalidInput, kWrongFileKindText);
}

// Opens a child with `flags`, then checks the descriptor's kind.
std::expected<UniqueFd, IoFailure> open_child_of_kind(int dir, std::string_view name, int flags,
                                                      ProbedKind required) {
  if (auto checked = check_child_name(name); !checked) return std::unexpected(checked.error());
  const int fd = ::openat(dir, c_name(name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(refused_open(dir, c_name(name).c_str(), errno));
  UniqueFd handle(fd);
  // Asks the descriptor rather than the name, so an entry swapped after an earlier probe is judged
  // by what was really opened. On a refusal `handle` closes the descriptor.
  auto identity = file_identity(handle.get());
  if (!identity) return std::unexpected(identity.error());
  if (identity->kind != required) {
    return std::unexpected(identity->kind == ProbedKind::SymbolicLink
                               ? fixed_failure(IoFailureKind::PermissionDenied, kReparsePointText)
                               : fixed_failure(IoFailureKind::InvalidInput, kWrongFileKindText));
  }
  return handle;
}

// Compares the part before the first dot, less trailing spaces, in any letter case: "nul .txt" is
// cut to "nul" and matches, while "COM10" and "console" do not.
bool is_reserved_device_stem(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (ascii_equal_ignoring_case(stem, device)) return true;
  }
  // Lengths are in bytes: three letters plus one digit make 4, three letters plus a superscript
  // digit, two bytes in UTF-8, make 5.
  if (stem.size() != 4 && stem.size() != 5) return false;
  const std::string_view family = stem.substr(0, 3);
  if (!ascii_equal_ignoring_case(family, "COM") && !ascii_equal_ignoring_case(family, "LPT")) {
    return false;
  }
  const std::string_view number = stem.substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  // Superscript one, two and three.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Ownership passes to the caller; the -1 left behind keeps the destructor from closing the
// descriptor.
int UniqueFd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// The number is kept beside the kind, so an error that falls under Other still gets its own system
// text. ENOTDIR counts as NotFound here; opens that need to tell a link or a wrong kind apart go
// through refused_open first.
IoFailure io_failure_from_errno(int error_number) {
  IoFailureKind kind = IoFailureKind::Other;
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
      kind = IoFailureKind::NotFound;
      break;
    case EEXIST:
    case ENOTEMPTY:
      kind = IoFailureKind::AlreadyExists;
      break;
    case EACCES:
    case EPERM:
      kind = IoFailureKind::PermissionDenied;
      break;
    case EWOULDBLOCK:
      kind = IoFailureKind::WouldBlock;
      break;
    case EINVAL:
    case ENAMETOOLONG:
      kind = IoFailureKind::InvalidInput;
      break;
    case EINTR:
      kind = IoFailureKind::Interrupted;
      break;
    default:
      break;
  }
  return IoFailure{kind, error_number, {}};
}

std::string io_failure_text(const IoFailure& failure) {
  // Fixed failures carry error number 0, for which strerror has no useful text, so their own text
  // goes first.
  if (!failure.text.empty()) return std::string(failure.text);
  return std::strerror(failure.error_number);
}

ResourceFailure unreadable_failure(const IoFailure& failure) {
  return ResourceFailure::unreadable(io_failure_text(failure));
}

std::expected<void, IoFailure> check_child_name(std::string_view name) {
  const auto invalid =
      std::unexpected(fixed_failure(IoFailureKind::InvalidInput, kInvalidChildNameText));
  if (!is_name_component(name)) return invalid;
  // The explicit length 4 keeps the NUL in the set; built from the bare literal, the view would
  // end before it.
  if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return invalid;
  std::uint64_t units = 0;
  std::size_t position = 0;
  while (position < name.size()) {
    const auto code_point = next_utf8_code_point(name, position);
    if (!code_point) return invalid;
    // Code points from U+10000 up take a surrogate pair in UTF-16: three ASCII letters and one
    // emoji count 5 units.
    units += *code_point >= 0x10000 ? 2 : 1;
  }
  // 32767 units make 65534 bytes and pass; 32768 would make 65536, one more than 16 bits can hold.
  if (units >= kChildNameUnitLimit) {
    return std::unexpected(fixed_failure(IoFailureKind::InvalidInput, kChildNameTooLongText));
  }
  return {};
}

// Stricter than check_child_name and meant for names about to be given to a file: rename_into
// applies it to the new name only, so an entry with a name refused here can still be probed,
// opened or removed.
std::expected<void, IoFailure> check_publication_name(std::string_view name) {
  if (auto checked = check_child_name(name); !checked) return checked;
  const auto refused =
      std::unexpected(fixed_failure(IoFailureKind::InvalidInput, kPublicationNameText));
  if (is_reserved_device_stem(name)) return refused;
  if (name.ends_with(' ') || name.ends_with('.')) return refused;
  for (const char c : name) {
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would otherwise compare as -61
    // and be refused as a control character.
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("\"*<>?|").find(c) != std::string_view::npos) {
      return refused;
    }
  }
  return {};
}

std::expected<ProbedEntry, IoFailure> probe_child(int dir, std::string_view name) {
  if (auto checked = check_child_name(name); !checked) return std::unexpected(checked.error());
  struct stat st {};
  // A link is reported as itself, not as its target, so a dangling link is found too.
  if (::fstatat(dir, c_name(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return last_io_failure();
  }
  return probed_of(st);
}

std::expected<ProbedEntry, IoFailure> file_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_io_failure();
  return probed_of(st);
}

std::expected<UniqueFd, IoFailure> duplicate_handle(int fd) {
  // The copy shares the file offset with the original, so reading through one moves the other. It
  // gets its own close-on-exec flag.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return last_io_failure();
  return UniqueFd(copy);
}

std::expected<UniqueFd, IoFailure> open_root_directory(std::string_view path) {
  // A NUL would cut the text short at the system call and open a different directory than the one
  // named.
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) {
    return std::unexpected(fixed_failure(IoFailureKind::InvalidInput, kRootNotAbsoluteText));
  }
  const std::string text(path);
  // O_NOFOLLOW covers the last component only; links earlier in the path are still followed by the
  // system.
  const int fd = ::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // The path is absolute, so the directory argument plays no part in the lookup.
  if (fd < 0) return std::unexpected(refused_open(AT_FDCWD, text.c_str(), errno));
  return UniqueFd(fd);
}

std::expected<UniqueFd, IoFailure> open_child_directory(int dir, std::string_view name) {
#ifdef O_PATH
  // Walking through a directory needs search permission only.
  constexpr int kFlags = O_PATH | O_DIRECTORY;
#else
  constexpr int kFlags = O_RDONLY | O_DIRECTORY;
#endif
  // An O_PATH descriptor serves as the directory of a further openat or fstatat, but cannot be
  // read or listed.
  return open_child_of_kind(dir, name, kFlags, ProbedKind::Directory);
}

std::expected<UniqueFd, IoFailure> open_child_file(int dir, std::string_view name) {
  // O_NONBLOCK keeps a FIFO swapped in after the probe from blocking the
  // open; the kind check that follows refuses it.
  return open_child_of_kind(dir, name, O_RDONLY | O_NOCTTY | O_NONBLOCK, ProbedKind::Regular);
}

std::expected<std::string, IoFailure> canonical_path_text(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    return std::unexpected(IoFailure{IoFailureKind::InvalidInput, EINVAL, {}});
  }
  // realpath follows every link and needs the whole path to exist. It allocates the result with
  // malloc, hence the free as deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(
      ::realpath(std::string(path).c_str(), nullptr), &std::free);
  if (!resolved) return last_io_failure();
  return std::string(resolved.get());
}

std::expected<void, IoFailure> rename_into(int to_dir, int from_dir, std::string_view name,
                                           const FileIdentity& expected,
                                           std::string_view new_name) {
  if (auto checked = check_publication_name(new_name); !checked) return checked;
  auto probed = probe_child(from_dir, name);
  if (!probed) return std::unexpected(probed.error());
  // Another file under the old name is reported as ENOENT: the one the caller knew is no longer
  // there.
  if (probed->identity != expected) return std::unexpected(io_failure_from_errno(ENOENT));
  // An existing file under the new name is replaced. Both directories must be on one file system,
  // or the call fails with EXDEV, which becomes kind Other.
  if (::renameat(from_dir, c_name(name).c_str(), to_dir, c_name(new_name).c_str()) != 0) {
    return last_io_failure();
  }
  return {};
}

std::expected<void, IoFailure> mark_for_deletion(int dir, std::string_view name,
                                                 const FileIdentity& expected) {
  auto probed = probe_child(dir, name);
  if (!probed) return std::unexpected(probed.error());
  if (probed->identity != expected) return std::unexpected(io_failure_from_errno(ENOENT));
  // unlinkat removes a directory only with AT_REMOVEDIR, and only an empty one; a full one comes
  // back as AlreadyExists through ENOTEMPTY.
  const int flags = probed->kind == ProbedKind::Directory ? AT_REMOVEDIR : 0;
  // The name disappears at once, while descriptors already open keep the content until they are
  // closed.
  if (::unlinkat(dir, c_name(name).c_str(), flags) != 0) return last_io_failure();
  return {};
}

std::expected<FileStamp, IoFailure> file_stamp(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_io_failure();
  const auto nanoseconds = [](const struct timespec& time) {
    // Widened before multiplying, so that a narrow time_t cannot overflow: 1 s and 5 ns give
    // 1000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 +
           static_cast<std::int64_t>(time.tv_nsec);
  };
  // The change time stands beside the modification time because a program can set the latter back,
  // but not the former.
  return FileStamp{static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size),
                   nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

std::expected<std::string, ResourceFailure> read_bounded(int fd, std::uint64_t limit,
                                                         ContentDigester* digest) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(unreadable_failure(io_failure_from_errno(errno)));
  const auto claimed = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
  // Refused before a byte is read or memory taken; the failure carries the claimed size. Otherwise
  // reading starts at the descriptor's current offset, which must be 0 to get the whole file.
  if (claimed > limit) return std::unexpected(ResourceFailure::limit_of(claimed));

  return read_at_most(fd, limit, claimed, digest);
}

std::expected<std::string, ResourceFailure> read_at_most(int fd, std::uint64_t limit,
                                                             std::uint64_t size_hint,
                                                             ContentDigester* digest) {
  std::string content;
  // Declared outside the try because the handler for exhausted memory reports it.
  std::uint64_t total = 0;
  try {
    // The size the file claims is read in place, in as few reads as the
    // system takes, with no copy through a buffer.
    const auto claimed = static_cast<std::size_t>(size_hint < limit ? size_hint : limit);
    // The operation below can return only a length and must not throw, so an error or a stop
    // leaves it through these two.
    int failed = 0;
    bool stopped = false;
    // The operation is handed the size asked for, not the storage's
    // capacity, which this library may pass instead after growing it.
    content.resize_and_overwrite(claimed, [&](char* data, std::size_t) {
      const std::size_t size = claimed;
      advise_large_pages(data, size);
      std::size_t filled = 0;
      while (filled < size) {
        // If reads come back full, 20 MiB take pieces of 8, 8 and 4 MiB, with the stop poll asked
        // after the first two.
        const std::size_t piece = std::min(size - filled, kStopPollReadBytes);
        const ssize_t count = read_some(fd, data + filled, piece);
        if (count < 0) failed = errno;
        if (count <= 0) break;
        if (digest != nullptr) digest->update({data + filled, static_cast<std::size_t>(count)});
        filled += static_cast<std::size_t>(count);
        if (filled < size && stop_polled()) {
          stopped = true;
          break;
        }
      }
      // The string shrinks to what was really read, so unfilled storage never becomes content.
      return filled;
    });
    if (failed != 0) return std::unexpected(unreadable_failure(io_failure_from_errno(failed)));
    if (stopped) return port_failure(ResourceFailureKind::Cancelled);
    total = content.size();
    // Fewer bytes than claimed means the end was reached early, as in a file that shrank. With a
    // claim of 0 the test fails and the loop below reads everything, which serves files that
    // report no size.
    if (total < claimed) return content;
    // The file may hold more than it claimed: the rest is read in chunks.
    std::array<char, kReadChunk> buffer;
    while (true) {
      // Ask for one byte more than the budget still allows, so that a file
      // holding more than it claimed is noticed without reading far past it.
      const std::uint64_t room = limit - total;
      // With limit 10 and 10 bytes read, room is 0 and one byte is asked for: none completes the
      // content, one makes the total 11 and fails. The sum never exceeds the buffer, since room is
      // below 65536 there.
      const std::size_t want = room >= kReadChunk ? kReadChunk : static_cast<std::size_t>(room) + 1;
      const ssize_t count = read_some(fd, buffer.data(), want);
      if (count < 0) return std::unexpected(unreadable_failure(io_failure_from_errno(errno)));
      if (count == 0) return content;
      total += static_cast<std::uint64_t>(count);
      // Tested before the append, so neither the content nor the digest takes in bytes beyond the
      // limit.
      if (total > limit) return std::unexpected(ResourceFailure::limit_of(total));
      content.append(buffer.data(), static_cast<std::size_t>(count));
      if (digest != nullptr) digest->update({buffer.data(), static_cast<std::size_t>(count)});
    }
  } catch (const std::bad_alloc&) {
    // The content does not fit in memory: as much a budget as the limit.
    return std::unexpected(ResourceFailure::limit_of(size_hint > total ? size_hint : total));
  }
}

// Reads from the current offset, so the descriptor must stand at the start. True means equal to
// the last byte; false also covers a read error or a stop, so it does not prove a change.
bool content_still_equal(int fd, std::string_view content) {
  std::array<char, kReadChunk> buffer;
  std::size_t offset = 0;
  // One tick per chunk: 8 MiB over 64 KiB gives 128.
  StopPollCountdown stop_poll(kStopPollReadBytes / kReadChunk);
  while (true) {
    if (stop_poll.tick()) return false;
    const std::size_t left = content.size() - offset;
    // The extra byte reveals a file that grew: with nothing left, one byte is asked for, and its
    // arrival exceeds `left`.
    const std::size_t want = left >= kReadChunk ? kReadChunk : left + 1;
    const ssize_t count = read_some(fd, buffer.data(), want);
    if (count < 0) return false;
    // An end before all content was matched means the file became shorter.
    if (count == 0) return offset == content.size();
    const auto size = static_cast<std::size_t>(count);
    if (size > left) return false;
    if (content.substr(offset, size) != std::string_view(buffer.data(), size)) return false;
    offset += size;
  }
}

}  // namespace quelt
