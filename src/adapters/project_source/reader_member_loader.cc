/*
 * Turns the files a project names into loaded documents in two steps: bytes are fetched through
 * the resource reader, then read, validated and normalised against the schema layers of their
 * class. The layers live in the loader's state, so documents that go through one loader share
 * them. Failures are returned to the caller, with the file's path added when a document is
 * refused.
 */
#include "adapters/project_source/reader_member_loader.h"

#include <utility>

#include "adapters/project_source/resource_reader.h"
#include "adapters/shipped_schema/shipped_layer_sets.h"
#include "core/document/document_class.h"
#include "core/internal_error.h"

namespace quelt {

std::expected<LoadedDocument, DocumentReadError> load_project_member_document(
    MemberLoaderState& state, DocumentSource source, DocumentClass document_class) {
  if (!state.layer_sets) state.layer_sets.emplace();
  // The numeric value of the document class picks the cell. Holding it by reference makes the
  // assignment below fill the state itself, which the read calls then receive.
  SharedLayerSet& layers = (*state.layer_sets)[static_cast<std::size_t>(document_class)];
  if (!layers) {
    auto loaded = load_shipped_schema_layer(document_class);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    layers = std::move(*loaded);
  }
  constexpr LanguageVersion kEngineVersion{0};
  auto read = document_class == DocumentClass::Project
                  ? read_document(std::move(source), document_class, kEngineVersion,
                                  *state.layer_sets)
                  : read_document_of_class(std::move(source), document_class,
                                           kEngineVersion.minor, *state.layer_sets);
  if (!read) return std::unexpected(std::move(read.error()));
  auto validated = validate_read_document(std::move(*read));
  if (!validated) return std::unexpected(std::move(validated.error()));
  // The class name comes from the validated header, not from the argument. Each argument uses a
  // different member of the result, so the moves cannot disturb one another.
  return new_loaded_document(
      validated->layers, std::string(document_class_name(validated->header.file_type)),
      std::move(validated->source), std::move(validated->document),
      std::move(validated->normalised));
}

HostLanguage lock_kind_language(LockKind kind) {
  switch (kind) {
    case LockKind::Uv:
      return HostLanguage::Python;
    case LockKind::Renv:
      return HostLanguage::R;
  }
  internal_error("a lock kind in range");
}

std::expected<ProjectFileBytes, FileResolveError> ReaderMemberLoader::read_referenced(
    ProjectFileKind /*kind*/, std::string_view base, std::string_view declared) {
  auto read = read_document_bytes(reader_, base, declared);
  if (!read) return std::unexpected(std::move(read.error()));
  // When the read reports no location, the declared path names the file in later documents and
  // failures.
  std::string path = read->location.empty() ? std::string(declared) : std::move(read->location);
  // The bytes are copied out of the shared snapshot, which is released.
  return ProjectFileBytes{std::move(path), std::string(*read->content)};
}

std::expected<std::unique_ptr<MemberDocument>, std::unique_ptr<MemberDocumentFailure>>
ReaderMemberLoader::load_document(DocumentClass document_class, ProjectFileBytes file) {
  // Copied first, because the failure branch still needs the path after it has been moved into the
  // document source.
  std::string path = file.path;
  auto loaded = load_project_member_document(
      state_, DocumentSource{std::move(file.path), std::move(file.bytes)}, document_class);
  if (!loaded) {
    return std::unexpected(
        std::make_unique<MemberDocumentReadFailure>(std::move(path), std::move(loaded.error())));
  }
  return std::make_unique<LoadedMemberDocument>(std::move(*loaded));
}

std::optional<HostLanguage> ReaderMemberLoader::identify_lock(std::string_view bytes) {
  // The reason for a failed identification is dropped; the caller sees only that no language was
  // found.
  auto kind = read_lock_kind(bytes);
  if (!kind) return std::nullopt;
  return lock_kind_language(*kind);
}

}  // namespace quelt
