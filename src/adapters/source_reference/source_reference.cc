/*
 * Opens an input or document by reference and gives its bytes, length, location and digest in one
 * SourceRead. The two registry-aware functions try the host's registered resources first and fall
 * back to a read through the reader, so both ways give the same shape. The last two functions
 * stand beside that path: one maps read errors to the codes that are recorded, the other resolves
 * a location without opening it through the reader.
 */
#include "adapters/source_reference/source_reference.h"

#include "core/result.h"

namespace quelt {

namespace {

std::expected<SourceRead, FileResolveError> bounded_read(ResourceReader& reader,
                                                        std::optional<std::string_view> base,
                                                        std::string_view path, ResourceKind kind) {
  QUELT_ASSIGN_OR_RETURN(ResourceRead read, read_resource_bytes(reader, base, path, kind));
  return SourceRead{std::move(read.content), read.length, std::move(read.location), read.digest};
}

SourceRead registered_read(RegisteredResource registered, std::string_view location) {
  // The length and digest are taken before the content is moved out below. A resource without
  // content gets length 0 and no digest.
  const std::uint64_t length = registered.content ? registered.content->size() : 0;
  // The host hands the bytes over whole: their digest is taken once, here.
  std::optional<ContentDigest> digest;
  if (registered.content) digest = digest_bytes(*registered.content);
  return SourceRead{std::move(registered.content), length, std::string(location), digest};
}

}  // namespace

std::expected<SourceRead, FileResolveError> open_source_reference(ResourceReader& reader,
                                                                 const SourceReference& reference) {
  if (auto* source = std::get_if<DataSourceReference>(&reference)) {
    // A data source has no base of its own and is read as a Source; the two document forms below
    // are read as a Document.
    return bounded_read(reader, std::nullopt, source->path, ResourceKind::Source);
  }
  if (auto* document = std::get_if<DocumentPathReference>(&reference)) {
    std::optional<std::string_view> base;
    if (document->base) base = *document->base;
    return bounded_read(reader, base, document->path, ResourceKind::Document);
  }
  if (auto* relative = std::get_if<RelativeDocumentReference>(&reference)) {
    return bounded_read(reader, relative->base, relative->path, ResourceKind::Document);
  }
  // A reference that matches none of the three forms is refused as an invalid path.
  return std::unexpected(FileResolveError::of(FileResolveErrorKind::InvalidPath));
}

std::expected<SourceRead, FileResolveError> open_registered_or_source(
    ResourceReader& reader, const ResourceRegistry* registry, const SourceReference& reference) {
  // Only data source references are looked up, with their path as the registered name. Document
  // references go straight to the reader even when a registry is given.
  if (auto* source = std::get_if<DataSourceReference>(&reference); source && registry) {
    if (auto registered = registry->find_registered_resource(source->path)) {
      return registered_read(std::move(*registered), source->path);
    }
  }
  return open_source_reference(reader, reference);
}

// Here the location itself is the registered name, and a registered document wins over a file at
// the same place.
std::expected<SourceRead, FileResolveError> open_registered_or_located_document(
    ResourceReader& reader, const ResourceRegistry* registry, std::string_view location) {
  if (registry) {
    if (auto registered = registry->find_registered_resource(location)) {
      return registered_read(std::move(*registered), location);
    }
  }
  return bounded_read(reader, std::nullopt, location, ResourceKind::Document);
}

RecordedSourceFailure map_source_read_failure(const FileResolveError& failure,
                                              const SourceReference& reference) {
  switch (failure.kind) {
    case FileResolveErrorKind::Missing:
      return InputSourceFailureCode::Missing;
    case FileResolveErrorKind::Unreadable:
      return InputSourceFailureCode::Unreadable;
    case FileResolveErrorKind::NotRegular:
      return InputSourceFailureCode::NotRegular;
    case FileResolveErrorKind::Resolution:
      // The port's own failure is more precise than any code here, so it is passed through when
      // present; without it the result is Unavailable.
      if (failure.port) return *failure.port;
      break;
    case FileResolveErrorKind::Link:
      return InputSourceFailureCode::Link;
    case FileResolveErrorKind::Changed:
      return InputSourceFailureCode::Changed;
    case FileResolveErrorKind::Limit:
      // The exceeded limit is kept for data sources alone. A document over its budget is recorded
      // as Unavailable, as is a limit failure that carries no figures.
      if (std::holds_alternative<DataSourceReference>(reference) && failure.limit) {
        return *failure.limit;
      }
      break;
    default:
      break;
  }
  return InputSourceFailureCode::Unavailable;
}

std::expected<std::string, FileResolveErrorKind> resolve_source_location(
    const ResourceReader& reader, const FileMetadataPaths& paths, std::string_view path) {
  auto resolved = paths.resolve_file_metadata_path(reader.base_path(), path);
  // The result has two layers: an error means the path lies outside the roots, and an empty
  // optional means the path is invalid. Both must be ruled out before the double dereference
  // below.
  if (!resolved) return std::unexpected(FileResolveErrorKind::OutsideRoots);
  if (!*resolved) return std::unexpected(FileResolveErrorKind::InvalidPath);
  return std::move(**resolved);
}

}  // namespace quelt
