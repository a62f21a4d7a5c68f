// Reading a document: decoding its YAML text, checking its header against
// the class the caller expects and the language versions the engine reads,
// and attaching the shipped layer set of its class; then validating and
// normalising it against the schema of its class and declared version.
//
// Specifications are read here and validated through their inheritance chain
// elsewhere; project, codelists and function files are read and validated
// here on behalf of the project source.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/document_reading/document_read_error.h"
#include "adapters/document_reading/document_source.h"
#include "adapters/document_reading/shipped_layer_set_fwd.h"
#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "core/document/document_class.h"
#include "core/document/document.h"

namespace quelt {

// A language version "1.<minor>"; the major version is always 1.
struct LanguageVersion {
  std::uint32_t minor = 0;
  friend bool operator==(const LanguageVersion&, const LanguageVersion&) = default;
};

// The header a check accepted.
struct Header {
  LanguageVersion version;
  DocumentClass file_type = DocumentClass::Root;
  friend bool operator==(const Header&, const Header&) = default;
};

// A document whose header was accepted.
struct ReadDocument {
  DocumentSource source;
  DecodedYamlDocument document;
  Header header;
  // The layer set of the header's class.
  SharedLayerSet layers;
  // The newest version the engine reads, as the caller gave it.
  LanguageVersion engine_version;
};

// A read document that validated, with its normalised form.
struct ValidatedDocument {
  DocumentSource source;
  DecodedYamlDocument document;
  Document normalised;
  Header header;
  SharedLayerSet layers;
};

// A project member file as loaded: the name of its header's class
// ("codelist_file_class"), its source, the document as read and normalised.
struct LoadedDocument {
  std::string class_name;
  DocumentSource source;
  DecodedYamlDocument document;
  Document normalised;
  SharedLayerSet layers;
};

// Decodes and header-checks a document of the expected class. Every header
// failure becomes the document's one finding (Rejected).
std::expected<ReadDocument, DocumentReadError> read_document(DocumentSource source,
                                                             DocumentClass expected,
                                                             LanguageVersion engine_version,
                                                             const ShippedLayerSets& layer_sets);

// The same road for project member files, except that the three header
// refusals (a "schema_version" key, a language version the engine does not
// read, another file type) come back undigested as HeaderRefused.
std::expected<ReadDocument, DocumentReadError> read_document_of_class(
    DocumentSource source, DocumentClass expected, std::uint32_t engine_minor,
    const ShippedLayerSets& layer_sets);

// Validates the read document against the schema of its class and declared
// language version and normalises it (declared defaults, shorthand forms).
// Findings come back as Rejected, with every finding as a diagnostic.
std::expected<ValidatedDocument, DocumentReadError> validate_read_document(ReadDocument read);

// The project member record of a validated document.
LoadedDocument new_loaded_document(SharedLayerSet layers, std::string class_name,
                                   DocumentSource source, DecodedYamlDocument document,
                                   Document normalised);

// Builds one class's layer set from its (file name, text) pairs, the first
// being the entry layer, with the class of that name as the root class. The texts must outlive the
// set (the embedded registry's always do).
std::expected<SharedLayerSet, DocumentReadError> build_shipped_layer_set(
    std::span<const ShippedLayerText> texts, std::string_view root_class_name);

// The same from the layers already decoded, one per text and in the same
// order.
std::expected<SharedLayerSet, DocumentReadError> build_decoded_layer_set(
    std::span<const ShippedLayerText> texts, std::vector<DecodedYamlDocument> decoded,
    std::string_view root_class_name);

}  // namespace quelt
