// The one dispatcher from "where the bytes come from" to a bounded read.
//
// Specifications, their parents and fragments, and the data sources of a run
// are all named by a SourceReference. Its form fixes the budget: a data
// source may hold 10 GiB (`source_bytes`), a document 8 MiB (`spec_bytes`);
// the caller never chooses it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "adapters/project_source/resource_reader.h"
#include "core/resource/file_resolve_error.h"

namespace quelt {

// A declared input entry holding the source's path text; read against the
// reader's own base.
struct DataSourceReference {
  std::string path;
};
// A document, against the given base directory or the reader's own base.
struct DocumentPathReference {
  std::optional<std::string> base;
  std::string path;
};
// A parent or fragment, relative to the document that declares it.
struct RelativeDocumentReference {
  std::string base;
  std::string path;
};
// Nothing to read.
struct NoSourceReference {};

// The alternative's index is the reference's fixed code (0 to 3).
using SourceReference = std::variant<DataSourceReference, DocumentPathReference,
                                     RelativeDocumentReference, NoSourceReference>;

struct SourceRead {
  SharedBytes content;
  std::uint64_t length = 0;
  // The location the bytes were read from: resolved for a read, the text it
  // was registered under for a resource the host registered.
  std::string location;
  // The digest of `content`, taken as it was read.
  std::optional<ContentDigest> digest;
};

// Reads the reference under the budget of its form. NoSource answers
// `InvalidPath` without reading.
std::expected<SourceRead, FileResolveError> open_source_reference(ResourceReader& reader,
                                                                 const SourceReference& reference);

// The resources the host handed in, registered under their path texts; a
// registered resource is answered without touching the file system.
struct RegisteredResource {
  SharedBytes content;
  FileIdentity identity;
};
class ResourceRegistry {
 public:
  virtual ~ResourceRegistry() = default;
  virtual std::optional<RegisteredResource> find_registered_resource(
      std::string_view path) const = 0;
};

// A data source registered by the host under the entry's text is answered
// from the registry; anything else is read as open_source_reference reads
// it. `registry` may be null.
std::expected<SourceRead, FileResolveError> open_registered_or_source(
    ResourceReader& reader, const ResourceRegistry* registry, const SourceReference& reference);

// The same registry-first rule for a located document, otherwise read as a
// document at that location against the reader's base.
std::expected<SourceRead, FileResolveError> open_registered_or_located_document(
    ResourceReader& reader, const ResourceRegistry* registry, std::string_view location);

// The failure a run records for an input whose source could not be read.
// Its numbering is the run's own, distinct from FileResolveErrorKind.
enum class InputSourceFailureCode : std::uint8_t {
  Missing = 2,
  NotRegular = 3,
  Link = 7,
  Changed = 8,
  Unreadable = 9,
  Unavailable = 10,
};

// A recorded code, or the read failure's own nested failure carried over
// unchanged: the resolver's refusal of a declared path, or the byte budget
// a data source exceeded.
using RecordedSourceFailure =
    std::variant<InputSourceFailureCode, ResourceFailure, LimitExceeded>;

RecordedSourceFailure map_source_read_failure(const FileResolveError& failure,
                                              const SourceReference& reference);

// The path service of the file metadata module of the tabular sources: a
// resolved path, no answer, or a refusal with two texts.
struct FileMetadataPathRefusal {
  std::string first;
  std::string second;
};
class FileMetadataPaths {
 public:
  virtual ~FileMetadataPaths() = default;
  virtual std::expected<std::optional<std::string>, FileMetadataPathRefusal>
  resolve_file_metadata_path(std::string_view base, std::string_view path) const = 0;
};

// The service's answer for a path against the reader's base, in read-result
// terms: the value, `InvalidPath` for no answer, `OutsideRoots` for a
// refusal (its texts dropped).
std::expected<std::string, FileResolveErrorKind> resolve_source_location(
    const ResourceReader& reader, const FileMetadataPaths& paths, std::string_view path);

}  // namespace quelt
