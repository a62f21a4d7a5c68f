// The resource port: the one interface through which documents and input
// sources are located and read. The file system and the host each provide
// an implementation; the core reaches files only through this interface.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/file/content_digest.h"
#include "core/resource/resource_path.h"

namespace quelt {

class ColumnTable;

// Content read through the port: shared, immutable bytes.
using SharedBytes = std::shared_ptr<const std::string>;

// What a resource is for: a document (capped by `spec_bytes`), an input
// source (capped by `source_bytes`), or anything else.
enum class ResourceClass : std::uint8_t { Document = 0, Source = 1, Other = 2 };

enum class ResourceOperation : std::uint8_t {
  Locate = 0,  // resolve and identify, no content
  Read = 1,    // resolve, identify and read under a byte limit
  Resolve = 2,
  Stage = 3,
  Publish = 4,
  Cleanup = 5,
};

// What was found where a regular file was required.
enum class EntryKind : std::uint8_t {
  File = 0,  // a file where a directory is required
  Directory = 1,
  SymbolicLink = 2,
  Junction = 3,
  ReparsePoint = 4,
  Other = 5,
};

// The code text of an entry kind ("file", "directory", "symbolic_link",
// "junction", "reparse_point", "other").
std::string_view entry_kind_code(EntryKind kind);
// Its message ("resolver reports a directory", ...).
std::string_view entry_kind_message(EntryKind kind);

// The identity of an open file: two handles name the same object when their
// identities are equal, whatever path reached them.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file_id = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct ResourceRequest {
  ResourceOperation operation = ResourceOperation::Read;
  ResourceClass resource_class = ResourceClass::Document;
  std::string_view base;  // the absolute path of the declaring document
  std::string_view path;  // the declared path, relative to `base`
  // The name recorded earlier for this resource: the provider fails with
  // `Changed` when the resource now has another name.
  std::optional<std::string_view> expected;
  std::optional<std::uint64_t> limit;  // byte cap of a read; absent: none
  SharedBytes content;                 // `Stage` only: the bytes to stage
};

struct ResourceResponse {
  std::optional<FileIdentity> identity;
  SharedBytes content;  // set by a read
  // The digest of `content`, taken while it was read; none when the
  // provider took none.
  std::optional<ContentDigest> digest;
  std::string name;     // the provider's name for the resource
  // Where the provider placed the resource; replaces the joining of the
  // request's base and path when present.
  std::optional<std::string> location;
  // A source the host hands over already decoded, instead of bytes.
  std::shared_ptr<const ColumnTable> table;
};

// The failure of a port operation. The numbers are the port's failure codes.
enum class ResourceFailureKind : std::uint8_t {
  Resolution = 0,  // the resolver refused the declared path text (with its verdict)
  InvalidPath = 9,
  Root = 10,
  OutsideRoots = 11,
  Missing = 12,
  Changed = 13,
  Cancelled = 14,
  Rejected = 15,  // refused, unrecognised, or a record left unusable
  Publication = 16,
  Cleanup = 17,
  Entry = 18,  // with the kind of entry found
  Unreadable = 19,
  Limit = 20,  // with the size found
};

struct ResourceFailure {
  ResourceFailureKind kind = ResourceFailureKind::Rejected;
  ResourcePathVerdict verdict = ResourcePathVerdict::Accepted;  // Resolution
  EntryKind entry = EntryKind::Other;                           // Entry
  std::optional<std::uint64_t> size;                            // Limit
  // The system's own words when a system call failed (Unreadable): what the
  // user mends, such as "Too many open files". Empty otherwise.
  std::string reason;

  static ResourceFailure of(ResourceFailureKind kind) {
    return {kind, ResourcePathVerdict::Accepted, EntryKind::Other, std::nullopt, {}};
  }
  static ResourceFailure unreadable(std::string reason) {
    return {ResourceFailureKind::Unreadable, ResourcePathVerdict::Accepted, EntryKind::Other,
            std::nullopt, std::move(reason)};
  }
  static ResourceFailure declared(ResourcePathVerdict verdict) {
    return {ResourceFailureKind::Resolution, verdict, EntryKind::Other, std::nullopt, {}};
  }
  static ResourceFailure entry_of(EntryKind entry) {
    return {ResourceFailureKind::Entry, ResourcePathVerdict::Accepted, entry, std::nullopt, {}};
  }
  static ResourceFailure limit_of(std::optional<std::uint64_t> size) {
    return {ResourceFailureKind::Limit, ResourcePathVerdict::Accepted, EntryKind::Other, size, {}};
  }
  friend bool operator==(const ResourceFailure&, const ResourceFailure&) = default;
};

// The failure of that kind alone, as an operation of the port returns it.
inline std::unexpected<ResourceFailure> port_failure(ResourceFailureKind kind) {
  return std::unexpected(ResourceFailure::of(kind));
}

// The code text and the message of a failure, as a host reports them: the
// refusals of a path or a root, `Rejected` and `Limit` all read "rejected"
// with "resolver rejects the request"; an entry gives its entry kind's.
std::string_view resource_failure_code(const ResourceFailure& failure);
std::string_view resource_failure_message(const ResourceFailure& failure);

// A failure as a host-side resolver reports it: a code text and a message
// for people, which is never parsed.
struct ResolverFailure {
  std::string code;
  std::string message;
  friend bool operator==(const ResolverFailure&, const ResolverFailure&) = default;
};

// The failure of a host's code text, matched exactly; any text the port
// does not know ("Missing" and "rejected" included) is `Rejected`.
ResourceFailure parse_resolver_failure_code(std::string_view code);
// The code and message texts of a failure.
ResolverFailure resolver_failure_of(const ResourceFailure& failure);

// The port. Implementations are shared by reference count and may be called
// again while earlier responses are still held.
class ResourceProvider {
 public:
  virtual ~ResourceProvider() = default;
  virtual std::expected<ResourceResponse, ResourceFailure> handle(
      const ResourceRequest& request) = 0;
};

}  // namespace quelt
