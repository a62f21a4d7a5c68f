// An entry's view of where its files come from: the host's resources or
// the file system under a file resolver's roots.
//
// Every document and input the engine reads arrives through a reader, under
// one of two fixed budgets: a document holds at most 8 MiB (`spec_bytes`),
// an input source at most 10 GiB (`source_bytes`). A read never returns more
// than its budget, and every refusal is one FileResolveError.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/file_resolver/file_resolver.h"
#include "adapters/host_resources/host_resources.h"
#include "core/resource/file_resolve_error.h"

namespace quelt {

// What a read is for; it fixes the budget.
enum class ResourceKind : std::uint8_t { Document, Source };

ResourceClass resource_class_of(ResourceKind kind);
// The budget of a kind: `spec_bytes` or `source_bytes` with its limit.
LimitExceeded resource_budget(ResourceKind kind);

struct ResourceRead {
  SharedBytes content;
  std::uint64_t length = 0;
  bool created = false;  // the read made a new snapshot of the resource
  std::string location;  // where the resource was read from, resolved
  // The digest of `content`, taken as it was read; none for a table.
  std::optional<ContentDigest> digest;
};

struct ResourceReader {
  // The resource record, with `base_path` as its base.
  HostResources resources;
  std::optional<std::string> display_path;
  // The recorded reads, as listed after the last successful read.
  std::vector<ListedResource> untaken;
  // Present in a file-system reader, sharing the provider of `resources`.
  std::shared_ptr<FileResolver> resolver;
  std::uint64_t snapshots_created = 0;

  const std::string& base_path() const noexcept { return resources.base(); }
};

// A reader over the host's provider, resolving against "/".
ResourceReader new_host_resource_reader(std::shared_ptr<ResourceProvider> provider);

// A file-system reader over an opened resolver, resolving against `base_path`.
ResourceReader new_file_resource_reader(std::shared_ptr<FileResolver> resolver,
                                        std::string base_path);

// Reads a resource relative to `base` (the reader's base path when absent)
// under the budget of its kind.
std::expected<ResourceRead, FileResolveError> read_resource_bytes(
    ResourceReader& reader, std::optional<std::string_view> base, std::string_view path,
    ResourceKind kind);
std::expected<ResourceRead, FileResolveError> read_document_bytes(
    ResourceReader& reader, std::optional<std::string_view> base, std::string_view path);
std::expected<ResourceRead, FileResolveError> read_source_bytes(ResourceReader& reader,
                                                               std::string_view base,
                                                               std::string_view path);

// Paths are resolved beside the entry file from now on.
void set_resource_entry_path(ResourceReader& reader, std::string_view path);

// A declared path relative to a base: the resolver's resolution, or the
// path joined to the base's directory for a host reader.
std::expected<std::string, FileResolveError> resolve_relative_resource(const ResourceReader& reader,
                                                                      std::string_view base,
                                                                      std::string_view path);

// The provider's resolution of a path relative to the reader's base path.
std::expected<std::string, FileResolveError> resolve_resource_path(ResourceReader& reader,
                                                                  std::string_view path);
std::expected<void, FileResolveError> check_resource_path(ResourceReader& reader,
                                                         std::string_view path);

// Opens a file beside the reader's base path; `InvalidPath` for a host reader.
std::expected<OpenedFile, FileResolveError> open_resource_file(const ResourceReader& reader,
                                                              std::string_view path);

// Reads a source file beside the reader's base path under `limit` bytes;
// `InvalidPath` for a host reader.
std::expected<SharedBytes, FileResolveError> open_source_file(const ResourceReader& reader,
                                                             std::string_view path,
                                                             std::uint64_t limit);

// Records a document as read in the resolver; a host reader does nothing.
void register_resource_read(const ResourceReader& reader, std::string_view path);

// Verifies again every resource read through the reader so far.
std::expected<void, FileResolveError> recheck_reader_resources(ResourceReader& reader);

}  // namespace quelt
