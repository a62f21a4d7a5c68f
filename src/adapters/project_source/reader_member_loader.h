// The member document loader of a project source: every file a project
// names is read through the entry's resource reader (its roots and rules,
// the document budget), and every document is read, validated and
// normalised against the shipped schema of its class.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/document_reading/document_read_error.h"
#include "adapters/document_reading/read_document.h"
#include "adapters/document_reading/shipped_layer_set_fwd.h"
#include "adapters/project_source/environment_locks.h"
#include "core/project_preparation/project_member_loader_port.h"

namespace quelt {

struct ResourceReader;

// A loaded member document as project preparation holds it.
class LoadedMemberDocument final : public MemberDocument {
 public:
  explicit LoadedMemberDocument(LoadedDocument loaded) : loaded_(std::move(loaded)) {}
  const std::string& path() const override { return loaded_.source.name; }
  const Document& normalised() const override { return loaded_.normalised; }
  const LoadedDocument& loaded() const { return loaded_; }

 private:
  LoadedDocument loaded_;
};

// The reader's refusal of a member document, with the path it was read at.
class MemberDocumentReadFailure final : public MemberDocumentFailure {
 public:
  MemberDocumentReadFailure(std::string path, DocumentReadError error)
      : path_(std::move(path)), error_(std::move(error)) {}
  const std::string& path() const override { return path_; }
  const DocumentReadError& error() const { return error_; }

 private:
  std::string path_;
  DocumentReadError error_;
};

// The shipped layer sets; the set of a class is loaded on the first document
// of that class whose cell is empty, and kept. A failed load keeps nothing,
// so the next document tries again.
struct MemberLoaderState {
  std::optional<ShippedLayerSets> layer_sets;
};

// Reads the document as its class (the project file with its header's
// refusals as findings, function and codelist files with them undigested),
// then validates and normalises it.
std::expected<LoadedDocument, DocumentReadError> load_project_member_document(
    MemberLoaderState& state, DocumentSource source, DocumentClass document_class);

// The host language a lock format belongs to: a uv lock to Python, an renv
// lock to R. The lock kinds and the host languages are numbered apart.
HostLanguage lock_kind_language(LockKind kind);

class ReaderMemberLoader final : public ProjectMemberLoader {
 public:
  ReaderMemberLoader(ResourceReader& reader, MemberLoaderState state = {})
      : reader_(reader), state_(std::move(state)) {}

  std::expected<ProjectFileBytes, FileResolveError> read_referenced(
      ProjectFileKind kind, std::string_view base, std::string_view declared) override;
  std::expected<std::unique_ptr<MemberDocument>, std::unique_ptr<MemberDocumentFailure>>
  load_document(DocumentClass document_class, ProjectFileBytes file) override;
  std::optional<HostLanguage> identify_lock(std::string_view bytes) override;

  MemberLoaderState& state() { return state_; }

 private:
  ResourceReader& reader_;
  MemberLoaderState state_;
};

}  // namespace quelt
