/*
 * Reads and resolves an entry's resources through one reader, over either a host's provider or a
 * file resolver, and turns provider failures into file resolve errors. A file reader holds its
 * resolver twice, as the provider behind ordinary reads and directly for opening files,
 * registering paths and resolving declared ones; a host reader has no resolver, so those
 * operations refuse, do nothing or fall back to joining paths. Successful reads update the
 * reader's bookkeeping, and the recorded resources can be verified again later.
 */
#include "adapters/project_source/resource_reader.h"

#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {

namespace {

std::unexpected<FileResolveError> failure_from(const ResourceFailure& failure) {
  return std::unexpected(file_resolve_error_of(failure));
}

}  // namespace

ResourceClass resource_class_of(ResourceKind kind) {
  // Any kind other than a document counts as source, here and in the budget below.
  return kind == ResourceKind::Document ? ResourceClass::Document : ResourceClass::Source;
}

LimitExceeded resource_budget(ResourceKind kind) {
  // The last member stays empty because no size is known before a read.
  if (kind == ResourceKind::Document) return {kSpecBytesResource, kSpecBytesLimit, std::nullopt};
  return {kSourceBytesResource, kSourceBytesLimit, std::nullopt};
}

ResourceReader new_host_resource_reader(std::shared_ptr<ResourceProvider> provider) {
  return ResourceReader{HostResources(std::move(provider), "/"), std::nullopt, {}, nullptr, 0};
}

ResourceReader new_file_resource_reader(std::shared_ptr<FileResolver> resolver,
                                        std::string base_path) {
  QUELT_CHECK(resolver != nullptr, "a file reader holds a resolver");
  // This second owner must be made before the resolver is moved into the result below; both then
  // refer to the same object, so ordinary reads and direct opens share its state.
  std::shared_ptr<ResourceProvider> provider = resolver;
  return ResourceReader{HostResources(std::move(provider), std::move(base_path)),
                        std::nullopt,
                        {},
                        std::move(resolver),
                        0};
}

std::expected<ResourceRead, FileResolveError> read_resource_bytes(
    ResourceReader& reader, std::optional<std::string_view> base, std::string_view path,
    ResourceKind kind) {
  const LimitExceeded budget = resource_budget(kind);
  // A base given by the caller wins, even an empty one; the reader's own base path serves only
  // when none is given.
  const std::string base_text(base ? *base : std::string_view(reader.base_path()));
  auto read = reader.resources.read(base_text, path, resource_class_of(kind), budget.limit);
  if (!read) {
    // The provider's failure supplies the size but not the budget's name, so a limit failure is
    // rebuilt here with the resource and limit that applied.
    if (read.error().kind == ResourceFailureKind::Limit) {
      return std::unexpected(
          FileResolveError::limit_of({budget.resource, budget.limit, read.error().size}));
    }
    return failure_from(read.error());
  }
  // Reached only after a successful read, so a failed one leaves the count and the untaken list as
  // they were. A read that created no snapshot adds 0.
  reader.snapshots_created += read->created ? 1 : 0;
  reader.untaken = reader.resources.list(std::nullopt);
  // Taken before the return, whose first initialiser moves the content pointer away; asking for
  // the size after that would go through an emptied pointer.
  const std::uint64_t length = read->content->size();
  return ResourceRead{std::move(read->content), length, read->created, std::move(read->location),
                      read->digest};
}

std::expected<ResourceRead, FileResolveError> read_document_bytes(
    ResourceReader& reader, std::optional<std::string_view> base, std::string_view path) {
  return read_resource_bytes(reader, base, path, ResourceKind::Document);
}

std::expected<ResourceRead, FileResolveError> read_source_bytes(ResourceReader& reader,
                                                               std::string_view base,
                                                               std::string_view path) {
  return read_resource_bytes(reader, base, path, ResourceKind::Source);
}

void set_resource_entry_path(ResourceReader& reader, std::string_view path) {
  // Later reads that give no base resolve against this path, so it and the displayed path are set
  // together.
  reader.resources.set_base(std::string(path));
  reader.display_path = std::string(path);
}

std::expected<std::string, FileResolveError> resolve_relative_resource(const ResourceReader& reader,
                                                                      std::string_view base,
                                                                      std::string_view path) {
  // A resolver applies its own rules for declared paths. Without one the path is only joined to
  // the base, and a join that fails is reported as rejected.
  if (reader.resolver) return reader.resolver->resolve_declared_resource(base, path);
  auto joined = join_resource_path(base, path);
  if (!joined) return failure_from(ResourceFailure::of(ResourceFailureKind::Rejected));
  return *joined;
}

std::expected<std::string, FileResolveError> resolve_resource_path(ResourceReader& reader,
                                                                  std::string_view path) {
  const std::string base = reader.base_path();
  QUELT_ASSIGN_OR_RETURN_WITH(std::string resolved,
                              reader.resources.resolve_path(base, path, ResourceClass::Document),
                              failure_from);
  return resolved;
}

std::expected<void, FileResolveError> check_resource_path(ResourceReader& reader,
                                                         std::string_view path) {
  // Only success or failure matters here; the resolved path is discarded.
  QUELT_RETURN_IF_ERROR(resolve_resource_path(reader, path));
  return {};
}

std::expected<OpenedFile, FileResolveError> open_resource_file(const ResourceReader& reader,
                                                              std::string_view path) {
  // A reader over a host's provider has no file to open, so it answers with an invalid path
  // whatever the text.
  if (!reader.resolver)
    return std::unexpected(FileResolveError::of(FileResolveErrorKind::InvalidPath));
  QUELT_ASSIGN_OR_RETURN_WITH(OpenedFile opened,
                              reader.resolver->resolve_and_open_file(reader.base_path(), path),
                              failure_from);
  return opened;
}

std::expected<SharedBytes, FileResolveError> open_source_file(const ResourceReader& reader,
                                                             std::string_view path,
                                                             std::uint64_t limit) {
  if (!reader.resolver)
    return std::unexpected(FileResolveError::of(FileResolveErrorKind::InvalidPath));
  auto content = reader.resolver->open_resolved_source_file(reader.base_path(), path, limit);
  if (!content) {
    // The limit reported is the caller's, which may differ from the standard source budget, though
    // the resource keeps the same name.
    if (content.error().kind == ResourceFailureKind::Limit) {
      return std::unexpected(
          FileResolveError::limit_of({kSourceBytesResource, limit, content.error().size}));
    }
    return failure_from(content.error());
  }
  return std::move(*content);
}

void register_resource_read(const ResourceReader& reader, std::string_view path) {
  if (reader.resolver) reader.resolver->register_read_path(path);
}

std::expected<void, FileResolveError> recheck_reader_resources(ResourceReader& reader) {
  // The count is fetched first and bounds the verification. Failing to obtain it ends the check
  // with that error, and a failed verification passes on only its underlying failure.
  QUELT_ASSIGN_OR_RETURN_WITH(const std::size_t count, reader.resources.recorded_count(),
                              failure_from);
  auto verified = reader.resources.verify(count);
  if (!verified) return failure_from(verified.error().failure);
  return {};
}

}  // namespace quelt
