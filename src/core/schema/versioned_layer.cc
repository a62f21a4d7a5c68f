/*
 * Checks one document against the bundle of its language version and rebuilds it in normalised
 * form, with an origin for each node. A whole document is validated in one walk from the root
 * class; a chain layer is taken root field by root field, so that members may be partial until the
 * chain is composed. Normalising follows a walk without findings and a check of the bundle's
 * defaults. Nodes refer to one another by index and origins run parallel to them, so each step
 * that joins or moves nodes must keep both in line.
 */
#include "core/schema/versioned_layer.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <utility>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/result.h"
#include "core/schema/bundle.h"
#include "core/schema/schema_validator.h"
#include "core/schema/validation_memo.h"
#include "core/schema/validation_paths.h"

namespace quelt {

namespace {

// Stands in for the field's real path in findings made while normalising a layer.
constexpr std::string_view kNormalizationPath = "<normalization>";

// Added by check_versioned_layer to type findings when `parent` is written as a list.
constexpr std::string_view kParentHint =
    "write at most one parent per file; replace parents: [organization.yaml, compound.yaml] "
    "with parent: compound.yaml in the entry and parent: organization.yaml in compound.yaml; "
    "organization.yaml has no parent; a fragment that several files share goes under include "
    "and names no parent";

// The root fields whose entries are merged member by member when a chain is
// composed; requiredness inside them waits for the composed specification.
bool is_member_collection(std::string_view field) {
  return field == "input" || field == "windows" || field == "intermediates" || field == "columns" ||
         field == "rows";
}

// Also serves as the error mapper of QUELT_ASSIGN_OR_RETURN_WITH, where each of the three causes
// converts to the variant by itself.
std::unexpected<VersionedLayerFailure> invalid(
    std::variant<TypeExpressionError, ValidationFailure, UnusableRoot> cause) {
  return std::unexpected(VersionedLayerFailure{VersionedLayerInvalid{cause}});
}

std::unexpected<VersionedLayerFailure> normalization_failed(const NormalizationFailure& failure) {
  if (const auto* depth = std::get_if<NormalizationDepthLimit>(&failure)) {
    return std::unexpected(VersionedLayerFailure{VersionedLayerDepthLimit{depth->limit}});
  }
  // Every alternative but the depth limit is taken to be a ValidationFailure; with a third one
  // std::get would throw.
  return invalid(std::get<ValidationFailure>(failure));
}

std::expected<std::vector<TypeExpression>, TypeExpressionError> read_type(
    const SchemaBundle& bundle, std::string_view text) {
  const std::array<std::string, 1> texts = {std::string(text)};
  return resolve_type_expressions(bundle.name_tables(), texts);
}

// Nothing when every declared default is valid, else the failure to answer.
std::optional<VersionedLayerFailure> defaults_failure(const SchemaBundle& bundle) {
  // A bundle can ask for the check to be skipped. Otherwise a check that could not run and a check
  // that found bad defaults give two different failures.
  if (bundle.skip_default_check()) return std::nullopt;
  auto checked = check_shipped_defaults(bundle);
  if (!checked) return VersionedLayerInvalid{checked.error()};
  if (!checked->empty()) return VersionedLayerDefaultFindings{std::move(*checked)};
  return std::nullopt;
}

// The first match wins, and keys that are not text are passed over. The callers make sure that the
// root is a mapping before asking. The pointer leads into the document and lives no longer than it
// does.
const MappingEntry* find_root_text_entry(const Document& document, std::string_view name) {
  const DocumentNode& root = document.root_node();
  for (const MappingEntry& entry : root.entries()) {
    const DocumentNode& key = document.node(entry.key);
    if (key.kind() == DocumentNodeKind::Text && key.text_value() == name) return &entry;
  }
  return nullptr;
}

// Handed unchanged to SchemaValidator. Whole specifications set spec_path_keys and dictionaries do
// not; report_long_forms is the only difference between the two public whole-document checks.
struct LayerValidation {
  bool report_long_forms = false;
  bool spec_path_keys = false;
};

// Validates the root against the type and, when it has no findings,
// normalises it with defaults filled.
NormalizedOutcome validate_and_normalize(const SchemaBundle& bundle, const Document& document,
                                         std::span<const TypeExpression> types,
                                         std::string_view path, LayerValidation flags,
                                         bool validated) {
  // Comes before the walk, because normalising fills in the defaults: a bad default is answered
  // even when the document has findings of its own.
  if (auto failure = defaults_failure(bundle)) return std::unexpected(std::move(*failure));
  // `validated` says that the caller already made this walk with the same flags and found nothing;
  // `path` is then unused.
  if (!validated) {
    ValidationMemo memo;
    SchemaValidator validator{.bundle = bundle,
                              .document = document,
                              .report_long_forms = flags.report_long_forms,
                              .spec_path_keys = flags.spec_path_keys,
                              .memo = &memo};
    ValidationContext context;
    context.path = path;
    context.node = document.root();
    QUELT_ASSIGN_OR_RETURN_WITH(
        Findings findings, validate_typed_node(validator, types, std::nullopt, context), invalid);
    if (!findings.empty()) {
      return std::unexpected(VersionedLayerFailure{VersionedLayerFindings{std::move(findings)}});
    }
  }
  NormalizationBuilder builder(bundle);
  std::vector<TypeAlternative> alternatives;
  // The alternatives point into `types`, which therefore has to stay alive and unmoved until
  // normalize_node returns.
  for (const TypeExpression& type : types) alternatives.push_back({&type, type.root()});
  QUELT_ASSIGN_OR_RETURN_WITH(
      const std::uint64_t root,
      normalize_node(builder, alternatives,
                     document_normalization_context(document, document.root(), false)),
      normalization_failed);
  return admit_normalized_document(std::move(builder), root);
}

NormalizedOutcome validate_whole_document(const SchemaBundle& bundle, const Document& document,
                                          bool report_long_forms) {
  QUELT_ASSIGN_OR_RETURN_WITH(const std::vector<TypeExpression> types,
                              read_type(bundle, bundle_root_class(bundle).name), invalid);
  return validate_and_normalize(bundle, document, types, "",
                                LayerValidation{report_long_forms, true}, false);
}

// A node of another vector moved `offset` places on.
DocumentNode shifted_node(const DocumentNode& node, std::uint64_t offset) {
  // Child indexes count from the start of the vector a node came from. Appended after 5 other
  // nodes, a sequence of 0 and 2 has to read 5 and 7.
  switch (node.kind()) {
    case DocumentNodeKind::Sequence: {
      std::vector<std::uint64_t> items(node.items().begin(), node.items().end());
      for (std::uint64_t& item : items) item += offset;
      return DocumentNode::sequence(std::move(items));
    }
    case DocumentNodeKind::Mapping: {
      std::vector<MappingEntry> entries(node.entries().begin(), node.entries().end());
      for (MappingEntry& entry : entries) {
        entry.key += offset;
        entry.value += offset;
      }
      return DocumentNode::mapping(std::move(entries));
    }
    default:
      // The remaining kinds hold no child indexes and can be copied as they are.
      return node;
  }
}

// How a root field of a chain layer is validated: partial inside member
// collections, list members carrying their identity.
struct RootFieldMode {
  bool partial = false;
  // The key that identifies each list member, or nothing for a field whose members have none.
  std::optional<std::string_view> element_key;
};

RootFieldMode chain_field_mode(std::string_view field) {
  return RootFieldMode{is_member_collection(field), member_identity_key(field)};
}

}  // namespace

// Consumes the builder. `root` is an index into its nodes, and the origins are passed on in the
// same order, so origin i still describes node i.
NormalizedOutcome admit_normalized_document(NormalizationBuilder&& builder, std::uint64_t root) {
  auto admitted = admit_document(std::move(builder.nodes), root);
  if (!admitted) {
    return std::unexpected(VersionedLayerFailure{VersionedLayerAdmission{admitted.error()}});
  }
  return NormalizedDocument{std::move(*admitted), std::move(builder.origins)};
}

NormalizedOutcome validate_against_layer(const SchemaBundle& bundle, const Document& document) {
  return validate_whole_document(bundle, document, true);
}

NormalizedOutcome validate_against_layer_without_long_forms(const SchemaBundle& bundle,
                                                            const Document& document) {
  return validate_whole_document(bundle, document, false);
}

// Gathers findings instead of stopping at the first: known fields in the schema's order, then
// unknown root keys in the document's order, then repeated identifiers. Only a ValidationFailure
// ends it early.
std::expected<std::vector<ValidationFinding>, ValidationFailure> check_versioned_layer(
    const SchemaBundle& bundle, const Document& document) {
  const SchemaClass& root_class = bundle_root_class(bundle);
  const DocumentNode& root = document.root_node();
  std::vector<ValidationFinding> findings;
  // A root that is no mapping, or an empty one, has no fields to look at, so this single finding
  // is the whole answer.
  if (root.kind() != DocumentNodeKind::Mapping || root.entries().empty()) {
    findings.push_back(new_finding(
        "$", DiagnosticKind::SchemaInvalidFieldType,
        {{"expected", FindingText{root_class.name}}, {"actual", FindingNodeKind{root.kind()}}}));
    return findings;
  }
  for (const ClassField& field : root_class.fields) {
    const MappingEntry* entry = find_root_text_entry(document, field.key);
    // A root field that is absent gives no finding here; another layer of the chain may supply it.
    if (entry == nullptr) continue;
    const RootFieldMode mode = chain_field_mode(field.key);
    auto field_findings = validate_definition_node(bundle, document, field.definition, entry->value,
                                                   field.key, mode.partial, mode.element_key);
    if (!field_findings) return field_findings;
    std::vector<ValidationFinding> clear_findings;
    // Paths are checked only in a list that is itself well typed; otherwise its type findings
    // stand alone.
    if (field.key == "clear" && field_findings->empty()) {
      clear_findings = check_clear_paths(document, entry->value);
    }
    if (field.key == "parent" && document.node(entry->value).kind() == DocumentNodeKind::Sequence) {
      for (ValidationFinding& finding : *field_findings) {
        // The hint explains a wrong type, so findings of other kinds on the same field go without
        // it.
        if (finding.kind != DiagnosticKind::SchemaInvalidFieldType) continue;
        finding.context.push_back({"hint", FindingText{std::string(kParentHint)}});
      }
    }
    // Hints are in place by now; the move empties the field's own list, and clear findings follow
    // those of their field.
    std::move(field_findings->begin(), field_findings->end(), std::back_inserter(findings));
    std::move(clear_findings.begin(), clear_findings.end(), std::back_inserter(findings));
  }
  for (const MappingEntry& entry : root.entries()) {
    const DocumentNode& key = document.node(entry.key);
    const bool text_key = key.kind() == DocumentNodeKind::Text;
    // Only a text key can match a field, so a key of any other kind is always reported as unknown.
    if (text_key &&
        std::any_of(root_class.fields.begin(), root_class.fields.end(),
                    [&](const ClassField& field) { return field.key == key.text_value(); })) {
      continue;
    }
    QUELT_ASSIGN_OR_RETURN(const std::string rendered,
                           render_key_text(document.nodes(), entry.key));
    std::optional<std::uint32_t> since;
    std::string path;
    if (text_key) {
      path = join_path_key("", rendered);
      // Asks whether the bundle knows the field but gates it, so that the finding can say so. A
      // key that is not text cannot be a field name, leaves `since` empty and is shown in
      // brackets, as in `[5]`.
      since = find_gated_field(bundle, root_class.name, key.text_value());
    } else {
      path = "[" + rendered + "]";
    }
    findings.push_back(unknown_field_finding(path, rendered, root_class.name, since));
  }
  std::vector<ValidationFinding> repeated = check_repeated_identifiers(document);
  std::move(repeated.begin(), repeated.end(), std::back_inserter(findings));
  return findings;
}

// Normalises each root field on its own and splices the results into one vector. The new root
// lists fields in the schema's order. Unknown root keys are not copied, and absent root fields get
// no default; a caller that wants unknown keys reported uses check_versioned_layer.
NormalizedOutcome normalize_document(const SchemaBundle& bundle, const Document& document) {
  const DocumentNode& root = document.root_node();
  if (root.kind() != DocumentNodeKind::Mapping) return invalid(UnusableRoot{});
  const SchemaClass& root_class = bundle_root_class(bundle);
  std::vector<DocumentNode> nodes;
  std::vector<NodeOrigin> origins;
  std::vector<MappingEntry> fields;
  for (const ClassField& field : root_class.fields) {
    const MappingEntry* entry = find_root_text_entry(document, field.key);
    if (entry == nullptr) continue;
    // The verdict on the defaults is remembered with the bundle, so asking
    // again before each field costs a lookup.
    if (auto failure = defaults_failure(bundle)) return std::unexpected(std::move(*failure));
    // The same flag goes to validation and to normalisation, so that a member accepted as partial
    // is also normalised as partial.
    const bool member = is_member_collection(field.key);
    QUELT_ASSIGN_OR_RETURN_WITH(
        Findings findings,
        validate_definition_node(bundle, document, field.definition, entry->value,
                                 kNormalizationPath, member, std::nullopt),
        invalid);
    if (!findings.empty()) {
      return std::unexpected(VersionedLayerFailure{VersionedLayerFindings{std::move(findings)}});
    }
    // A fresh builder per field starts its indexes at 0, which is why the nodes are shifted when
    // they are joined.
    NormalizationBuilder builder(bundle);
    QUELT_ASSIGN_OR_RETURN_WITH(
        const std::uint64_t value,
        normalize_definition(builder, field.definition,
                             document_normalization_context(document, entry->value, member)),
        normalization_failed);
    QUELT_ASSIGN_OR_RETURN(const NormalizedDocument normalized,
                           admit_normalized_document(std::move(builder), value));

    // Taken before anything is appended. With 4 nodes present and a value of 3 nodes whose root is
    // 2, the value lands at 4 to 6, its key at 7, and the entry becomes {7, 6}.
    const std::uint64_t offset = nodes.size();
    for (const DocumentNode& node : normalized.document.nodes()) {
      nodes.push_back(shifted_node(node, offset));
    }
    origins.insert(origins.end(), normalized.origins.begin(), normalized.origins.end());
    nodes.push_back(DocumentNode::text(field.key));
    // Each push to nodes is matched by one to origins. The key's origin is the key node the author
    // wrote, even though its text is taken from the schema.
    origins.push_back(NodeOrigin{NodeOriginSource::Document, 0, 0, entry->key, false});
    fields.push_back(MappingEntry{nodes.size() - 1, offset + normalized.document.root()});
  }
  // The root goes last, when all the entries it refers to exist. A document with no known field
  // yields an empty mapping.
  nodes.push_back(DocumentNode::mapping(std::move(fields)));
  origins.push_back(NodeOrigin{NodeOriginSource::Document, 0, 0, document.root(), false});
  const std::uint64_t root_index = nodes.size() - 1;
  auto admitted = admit_document(std::move(nodes), root_index);
  if (!admitted) {
    return std::unexpected(VersionedLayerFailure{VersionedLayerAdmission{admitted.error()}});
  }
  return NormalizedDocument{std::move(*admitted), std::move(origins)};
}

// Records what a validation walk visits and drops its findings, so an invalid document still
// yields a trace; only a failure of the walk itself is an error.
std::expected<std::vector<TraceEntry>, LayerTraceFailure> collect_layer_trace(
    const SchemaBundle& bundle, const Document& document, bool chain_layer,
    TracePaths trace_paths, TraceDefinitions trace_definitions) {
  if (chain_layer) {
    std::vector<TraceEntry> trace;
    // A chain layer whose root is no mapping has no fields to walk and answers an empty trace.
    if (document.root_node().kind() != DocumentNodeKind::Mapping) return trace;
    // Every field's walk appends to the one vector, which starts with room
    // for about one entry per node: a specification's walk makes fewer, and
    // room not written to costs no memory.
    trace.reserve(document.nodes().size());
    for (const ClassField& field : bundle_root_class(bundle).fields) {
      const MappingEntry* entry = find_root_text_entry(document, field.key);
      if (entry == nullptr) continue;
      // The same mode as in check_versioned_layer, so the trace follows the walk that the layer's
      // check makes.
      const RootFieldMode mode = chain_field_mode(field.key);
      // The trace is moved into the walk and comes back longer, which keeps entries of earlier
      // fields in front. After a failure it is not returned, so the loop must not go on.
      auto traced = trace_column_dependency(bundle, field.definition, document, entry->value,
                                            field.key, mode.partial, mode.element_key, true,
                                            trace_paths, std::move(trace), trace_definitions);
      if (!traced) return std::unexpected(LayerTraceFailure{traced.error()});
      trace = std::move(traced->trace);
    }
    return trace;
  }
  auto types = read_type(bundle, bundle_root_class(bundle).name);
  if (!types) return std::unexpected(LayerTraceFailure{types.error()});
  SchemaValidator validator{.bundle = bundle,
                            .document = document,
                            .trace_paths = trace_paths,
                            .trace_definitions = trace_definitions,
                            .report_long_forms = true,
                            .spec_path_keys = true};
  // Recording is switched on by giving the validator a trace to fill; the vector has to exist
  // before room can be reserved in it.
  validator.trace.emplace();
  validator.trace->reserve(document.nodes().size());
  ValidationContext context;
  context.node = document.root();
  auto findings = validate_typed_node(validator, *types, std::nullopt, context);
  if (!findings) return std::unexpected(LayerTraceFailure{findings.error()});
  return std::move(*validator.trace);
}

// Here the document is validated before the defaults are checked, so findings in the dictionary
// are answered ahead of a bad default, the reverse of a whole specification.
std::expected<NormalizedDictionary, VersionedLayerFailure> normalize_dictionary_document(
    const SchemaBundle& bundle, DictionaryResource resource, Document document) {
  QUELT_ASSIGN_OR_RETURN_WITH(const std::vector<TypeExpression> types,
                              read_type(bundle, "dict[str, literal_value]"), invalid);
  ValidationMemo memo;
  SchemaValidator validator{
      .bundle = bundle, .document = document, .report_long_forms = true, .memo = &memo};
  // The context keeps its default path, so findings are located from the document's root and not
  // from `<normalization>`.
  ValidationContext context;
  context.node = document.root();
  QUELT_ASSIGN_OR_RETURN_WITH(
      Findings findings, validate_typed_node(validator, types, std::nullopt, context), invalid);
  if (!findings.empty()) {
    return std::unexpected(VersionedLayerFailure{VersionedLayerFindings{std::move(findings)}});
  }
  // The layer validation that follows uses the same flags from the path
  // "<normalization>"; whether findings exist does not depend on the path,
  // so the walk just made answers it.
  QUELT_ASSIGN_OR_RETURN(NormalizedDocument normalized,
                         validate_and_normalize(bundle, document, types, kNormalizationPath,
                                                LayerValidation{true, false}, true));
  return NormalizedDictionary{std::move(resource), std::move(normalized)};
}

// `input` and `windows` are member collections too, yet have no identity field. The answers are
// string literals, so the views stay valid for good.
std::optional<std::string_view> member_identity_key(std::string_view root_field) {
  if (root_field == "intermediates" || root_field == "rows") return "id";
  if (root_field == "columns") return "name";
  return std::nullopt;
}

}  // namespace quelt
