/*
 * Turns YAML text into a document that has passed its header check, and then into one validated
 * and normalised against the schema of its class. read_document and read_document_of_class both go
 * through read_with_header_check and differ in how some header refusals come back; what they
 * return is the input of validate_read_document. The source, the decoded tree and the layer set
 * travel with the document from step to step. Separately, the two build functions make the layer
 * sets that the readers look up by class.
 */
#include "adapters/document_reading/read_document.h"

#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "adapters/document_reading/shipped_layer_set.h"
#include "adapters/document_reading/rejected_document.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/schema/bundle_loading.h"
#include "core/schema/diagnostic_projection.h"
#include "core/schema/versioned_layer.h"

namespace quelt {
namespace {

// The layer set of a class; a caller that hands in sets without it has
// broken the reader's contract.
const SharedLayerSet& layer_set_of(const ShippedLayerSets& layer_sets, DocumentClass expected) {
  // The class number is the array index. A caller need only load the slots of the classes it
  // reads, as an empty slot fails the check only when its class is asked for. The result refers
  // into layer_sets and is valid no longer than that array.
  const SharedLayerSet& set = layer_sets[static_cast<std::size_t>(expected)];
  QUELT_CHECK(set != nullptr, "the layer set of every class read is loaded");
  return set;
}

DocumentReadError header_rejected(DocumentSource source, DecodedYamlDocument decoded,
                                  const HeaderCheck& check, SharedLayerSet layers) {
  std::vector<Diagnostic> findings;
  findings.push_back(header_failure_diagnostic(check));
  return rejected_document_error(std::move(layers), std::move(source), std::move(decoded.document),
                                 std::move(findings));
}

enum class HeaderRefusals : std::uint8_t { AsFindings, Undigested };

std::expected<ReadDocument, DocumentReadError> read_with_header_check(
    DocumentSource source, DocumentClass expected, std::uint32_t engine_minor,
    const ShippedLayerSets& layer_sets, HeaderRefusals refusals) {
  const SharedLayerSet& layers = layer_set_of(layer_sets, expected);
  auto decoded = decode_yaml_document(source.text);
  // Text that does not decode has no tree, so this error carries just the source name and the
  // decode fault.
  if (!decoded) {
    return std::unexpected(DocumentReadError{
        DocumentReadError::Yaml{std::move(source.name), std::move(decoded).error()}});
  }
  HeaderCheck check = check_document_header(decoded->document, engine_minor, expected);
  if (const auto* accepted = std::get_if<HeaderAccepted>(&check)) {
    QUELT_CHECK(accepted->minor <= engine_minor,
                "an accepted header names a version the engine reads");
    // The header keeps the minor the document declares, and the engine's own is stored beside it:
    // minor 2 read by an engine of minor 3 gives 2 in header.version and 3 in engine_version.
    // Validation picks its schema by the first.
    const Header header{LanguageVersion{accepted->minor}, accepted->document_class};
    return ReadDocument{std::move(source), std::move(*decoded), header, layers,
                        LanguageVersion{engine_minor}};
  }
  // HeaderInvalid is left out because HeaderFailure has no alternative for it, so callers of
  // read_document_of_class also get it as a Rejected finding.
  if (refusals == HeaderRefusals::Undigested && !std::holds_alternative<HeaderInvalid>(check)) {
    HeaderFailure failure = std::visit(
        [](auto&& refused) -> HeaderFailure {
          using Refused = std::decay_t<decltype(refused)>;
          // The visitor has to compile for every alternative of the check. These two have no place
          // in HeaderFailure and were ruled out by the branches above, so reaching them is an
          // internal error.
          if constexpr (std::is_same_v<Refused, HeaderAccepted> ||
                        std::is_same_v<Refused, HeaderInvalid>) {
            internal_error("a header refusal is neither accepted nor invalid");
          } else {
            return std::move(refused);
          }
        },
        std::move(check));
    return std::unexpected(DocumentReadError{DocumentReadError::HeaderRefused{
        std::make_unique<HeaderRefusal>(HeaderRefusal{std::move(source), std::move(failure)})}});
  }
  // The check is still whole here, since it is moved from only inside the branch above, which
  // returns.
  return std::unexpected(header_rejected(std::move(source), std::move(*decoded), check, layers));
}

}  // namespace

std::expected<ReadDocument, DocumentReadError> read_document(DocumentSource source,
                                                             DocumentClass expected,
                                                             LanguageVersion engine_version,
                                                             const ShippedLayerSets& layer_sets) {
  return read_with_header_check(std::move(source), expected, engine_version.minor, layer_sets,
                                HeaderRefusals::AsFindings);
}

std::expected<ReadDocument, DocumentReadError> read_document_of_class(
    DocumentSource source, DocumentClass expected, std::uint32_t engine_minor,
    const ShippedLayerSets& layer_sets) {
  return read_with_header_check(std::move(source), expected, engine_minor, layer_sets,
                                HeaderRefusals::Undigested);
}

std::expected<ValidatedDocument, DocumentReadError> validate_read_document(ReadDocument read) {
  // The schema follows the minor the document declares, not the newest one the engine reads.
  const SchemaBundle working =
      schema_bundle_for_version(read.layers->bundle, read.header.version.minor);
  auto normalised = validate_against_layer(working, read.document.document);
  if (normalised) {
    return ValidatedDocument{std::move(read.source), std::move(read.document),
                             std::move(normalised->document), read.header, std::move(read.layers)};
  }
  // Only VersionedLayerFindings can be turned into diagnostics at paths of the document; any other
  // failure is passed on whole as Validation, without the tree.
  auto* findings = std::get_if<VersionedLayerFindings>(&normalised.error());
  if (findings == nullptr) {
    return std::unexpected(
        DocumentReadError{DocumentReadError::Validation{std::move(normalised).error()}});
  }
  std::vector<Diagnostic> diagnostics;
  diagnostics.reserve(findings->findings.size());
  for (const ValidationFinding& finding : findings->findings) {
    Diagnostic diagnostic = new_diagnostic_at_path(finding.kind, finding.path);
    // Projection needs the decoded tree, so the tree may be moved into the error only once this
    // loop has ended.
    diagnostic.context =
        project_finding_context(finding.context, {}, working, &read.document.document);
    diagnostics.push_back(std::move(diagnostic));
  }
  return std::unexpected(rejected_document_error(std::move(read.layers), std::move(read.source),
                                                 std::move(read.document.document),
                                                 std::move(diagnostics)));
}

LoadedDocument new_loaded_document(SharedLayerSet layers, std::string class_name,
                                   DocumentSource source, DecodedYamlDocument document,
                                   Document normalised) {
  return LoadedDocument{std::move(class_name), std::move(source), std::move(document),
                        std::move(normalised), std::move(layers)};
}

std::expected<SharedLayerSet, DocumentReadError> build_shipped_layer_set(
    std::span<const ShippedLayerText> texts, std::string_view root_class_name) {
  std::vector<DecodedYamlDocument> decoded_layers;
  decoded_layers.reserve(texts.size());
  for (const ShippedLayerText& layer : texts) {
    auto decoded = decode_yaml_document(layer.text);
    if (!decoded) {
      return std::unexpected(DocumentReadError{
          DocumentReadError::Yaml{std::string(layer.name), std::move(decoded).error()}});
    }
    decoded_layers.push_back(*std::move(decoded));
  }
  return build_decoded_layer_set(texts, std::move(decoded_layers), root_class_name);
}

std::expected<SharedLayerSet, DocumentReadError> build_decoded_layer_set(
    std::span<const ShippedLayerText> texts, std::vector<DecodedYamlDocument> decoded,
    std::string_view root_class_name) {
  // Texts and decoded layers are paired by index alone, so this check guards the reads of
  // decoded[index] below.
  QUELT_CHECK_EQ(decoded.size(), texts.size(), "one decoded layer per layer text");
  std::vector<SchemaLayer> layers;
  std::vector<std::vector<YamlPosition>> positions;
  layers.reserve(texts.size());
  positions.reserve(texts.size());
  for (std::size_t index = 0; index < texts.size(); ++index) {
    // Each decoded layer is split: its document goes into the bundle and its positions stay in the
    // set under the same index, so node 4 of layer 1 has its place at positions[1][4].
    layers.push_back(SchemaLayer{std::string(texts[index].name), std::move(decoded[index].document)});
    positions.push_back(std::move(decoded[index].positions));
  }
  auto bundle = load_schema_bundle(std::move(layers), 0, root_class_name);
  if (!bundle) {
    return std::unexpected(
        DocumentReadError{DocumentReadError::LayerSet{std::move(bundle).error()}});
  }
  return std::make_shared<const ShippedLayerSet>(
      ShippedLayerSet{std::vector<ShippedLayerText>(texts.begin(), texts.end()),
                      std::move(positions), std::move(*bundle)});
}

}  // namespace quelt
