// The engine's side of the resource port: one provider, the base path that
// declared paths resolve against, and the record of every resource read.
//
// The record gives three guarantees: a resource read twice yields the same
// bytes, a resource that changed between reads is reported as changed
// instead of being read in two versions, and everything consumed can be
// listed and verified again. The record sits behind a mutex that is marked
// poisoned when an internal error ends a routine while it is held; a
// poisoned record refuses reads and verifications. The mutex is never held
// while the provider is called, so a provider may take its time or call
// back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/resource/file_resolve_error.h"
#include "core/resource/resource_port.h"

namespace quelt {

struct HostRead {
  SharedBytes content;   // empty for a source the host handed over as a table
  // The digest of `content`: the provider's, taken while it read the bytes,
  // else taken once when the bytes arrived; none for a table.
  std::optional<ContentDigest> digest;
  bool created = false;  // the read recorded a new resource
  // Where the resource was read from: the provider's location, else the
  // path joined to its base.
  std::string location;
};

struct ListedResource {
  std::string name;
  SharedBytes content;
  std::optional<ContentDigest> digest;
};

// The first recorded resource that no longer verifies, with the path text
// that names it in messages.
struct RecordedResourceFailure {
  ResourceFailure failure;
  std::string path;
  friend bool operator==(const RecordedResourceFailure&, const RecordedResourceFailure&) = default;
};

// Where a document loader looks for a document.
namespace document_location {
// A source named by its declared text, resolved against the base.
struct NamedSource {
  std::string declared;
};
// A path, against `base` or the resources' base.
struct Path {
  std::string path;
  std::optional<std::string> base;
};
// A path written in the document at `base` by a reference of `kind` (0 to
// 4; 3 and 4 are shown as written beside their document).
struct Reference {
  std::string path;
  std::string base;
  std::uint8_t kind = 0;
};
}  // namespace document_location

using DocumentLocation = std::variant<std::monostate, document_location::NamedSource,
                                      document_location::Path, document_location::Reference>;

struct LocatedDocument {
  std::string resolved;
  std::string display;
};

class HostResources {
 public:
  explicit HostResources(std::shared_ptr<ResourceProvider> provider, std::string base = "/");
  HostResources(HostResources&&) noexcept;
  HostResources& operator=(HostResources&&) noexcept;
  ~HostResources();

  const std::string& base() const noexcept { return base_; }
  void set_base(std::string base) { base_ = std::move(base); }
  const std::shared_ptr<ResourceProvider>& provider() const noexcept { return provider_; }

  // Reads a resource, or answers the recorded bytes of an earlier read of
  // the same (base, path, class) after verifying every record of its name
  // again. Content longer than `limit` is refused with its length before
  // any of it is handed out, whether or not the provider was told the limit.
  std::expected<HostRead, ResourceFailure> read(std::string_view base, std::string_view path,
                                                    ResourceClass resource_class,
                                                    std::uint64_t limit);

  // The provider's location of a resource, or the path joined to the base.
  std::expected<std::string, ResourceFailure> resolve_path(std::string_view base,
                                                               std::string_view path,
                                                               ResourceClass resource_class);

  // The provider's name for an output location or a project file.
  std::expected<std::string, ResourceFailure> resolve_name(std::string_view base,
                                                               std::string_view path);

  // The table the host handed over for the source at (base, path), if one
  // is recorded.
  std::shared_ptr<const ColumnTable> recorded_source_table(std::string_view base,
                                                           std::string_view path) const;

  // The number of recorded reads; `Rejected` when the record is poisoned.
  std::expected<std::size_t, ResourceFailure> recorded_count() const;

  // The recorded reads of a class (every class when absent) held as bytes,
  // in recording order; sources handed over as tables are not listed.
  std::vector<ListedResource> list(std::optional<ResourceClass> resource_class) const;

  // Verifies the first `count` recorded reads through the provider, in order.
  std::expected<void, RecordedResourceFailure> verify(std::size_t count);

  // Forgets every recorded read after the first `count`: the next read of
  // such a resource reads it afresh instead of holding it to its old bytes.
  void forget_after(std::size_t count);

  // A new record sharing the provider, starting from a copy of this one.
  HostResources snapshot() const;

  // Resolves where a document is, and the path it is shown by.
  std::expected<LocatedDocument, FileResolveError> locate_document(const DocumentLocation& location);

  // The record of reads, opaque outside this adapter.
  struct Record;

 private:
  std::shared_ptr<ResourceProvider> provider_;
  std::string base_;
  std::unique_ptr<Record> record_;
};

// Checks every resource recorded so far (the reads through the host's
// registry, those the host registered while an operation ran included)
// against the provider again, on a copy of the record so that the checks
// add no reads to it. The first that no longer verifies, with its path; a
// poisoned record fails as `Rejected` without a path.
std::expected<void, RecordedResourceFailure> check_new_host_resources(
    const HostResources& resources);

// Whether two optional tables hold the same fields and cells: texts byte for
// byte, floats by their bits (0.0 is not -0.0), missing equal to missing.
bool column_tables_equal(const ColumnTable* left, const ColumnTable* right);

}  // namespace quelt
