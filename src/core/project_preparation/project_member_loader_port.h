// What project preparation needs of the documents and files a project names,
// handed in by the project source: reading a declared file through the
// resource port, reading a document of one class (admitted YAML, checked
// header, validated and normalised), and recognising a lock file's format.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/document/document_class.h"
#include "core/project_function/host_language.h"
#include "core/resource/file_resolve_error.h"

namespace quelt {

class Document;

// The codes are fixed.
enum class ProjectFileKind : std::uint8_t { Lock = 0, Function = 1, Codelist = 2 };

// A file as read: where it was resolved and its bytes.
struct ProjectFileBytes {
  std::string path;
  std::string bytes;
};

// A document the loader read and normalised. The core decodes the
// normalised tree; the loader's own record (the text, node positions, the
// schema layers) stays behind this interface for the diagnostics that place
// findings in the file.
class MemberDocument {
 public:
  virtual ~MemberDocument() = default;
  virtual const std::string& path() const = 0;
  virtual const Document& normalised() const = 0;
};

// Why the loader refused a document: not admitted YAML, another file type,
// a language version the engine does not read, a schema finding. The
// adapters that report it know what it holds.
class MemberDocumentFailure {
 public:
  virtual ~MemberDocumentFailure() = default;
  virtual const std::string& path() const = 0;
};

class ProjectMemberLoader {
 public:
  // Resolves `declared` against `base` (the project file's path) and reads
  // it under the document budget: no link followed, regular files only.
  virtual std::expected<ProjectFileBytes, FileResolveError> read_referenced(
      ProjectFileKind kind, std::string_view base, std::string_view declared) = 0;
  virtual std::expected<std::unique_ptr<MemberDocument>, std::unique_ptr<MemberDocumentFailure>>
  load_document(DocumentClass document_class, ProjectFileBytes file) = 0;
  // The host language whose lock format the bytes are in; none for bytes
  // that are neither an R nor a Python lock.
  virtual std::optional<HostLanguage> identify_lock(std::string_view bytes) = 0;

 protected:
  ~ProjectMemberLoader() = default;
};

}  // namespace quelt
