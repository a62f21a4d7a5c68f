/*
 * Builds the resolved artifact of one specification file: its composed document as JSON, the
 * origin of each value, the layers it was composed from and the resources it refers to.
 * resolve_specification_file prepares the entry, hands it to build_resolved_artifact and turns a
 * failure of either step into diagnostics with a location index. Inside the build, the resource
 * collector walks the composed document for inputs, output and dictionaries, then the separate
 * layer documents for parent and include references. The parts are validated together at the end,
 * and the first failure on the way ends the build.
 */
#include "application/resolved_artifact/artifact.h"

#include <algorithm>
#include <utility>

#include "adapters/document_reading/shipped_layer_set.h"
#include "adapters/document_reading/specification_loading.h"
#include "adapters/file_resolver/file_resolver.h"
#include "adapters/project_source/project_source.h"
#include "adapters/specification_source/specification_source.h"
#include "application/file_entry/issues/entry_issues.h"
#include "application/file_entry/preparation/file_entry.h"
#include "application/project_environment/environment_files.h"
#include "application/resolved_artifact/artifact_self_check.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/overloaded.h"
#include "core/schema/bundle.h"
#include "core/schema/dictionary_resources.h"
#include "core/schema/versioned_composition.h"

namespace quelt {
namespace {

// Gives the node of the value and not of the key. An absent key is an ordinary nullopt, so callers
// decide whether it matters.
std::optional<std::uint64_t> member_node(const Document& document, std::uint64_t node,
                                         std::string_view key) {
  const auto found = find_mapping_key(document, node, key);
  if (!found) return std::nullopt;
  return found->second;
}

// The view refers to text held by the document, so it must not outlive it. Nodes of any other kind
// give nullopt and are not converted to text.
std::optional<std::string_view> text_node(const Document& document, std::uint64_t node) {
  const DocumentNode& value = document.node(node);
  if (value.kind() != DocumentNodeKind::Text) return std::nullopt;
  return value.text_value();
}

bool holds_mapping(const Document& document, std::uint64_t node) {
  return document.node(node).kind() == DocumentNodeKind::Mapping;
}

bool relative_to_entry_of(const Document& document, std::uint64_t node) {
  const auto relative = member_node(document, node, "relative_to");
  // True only for the exact text "entry". An absent key, a value that is not text and any other
  // text all leave paths relative to the document that declares them.
  return relative && text_node(document, *relative) == "entry";
}

ValueOrigin origin_of_node(const LoadedSpecification& loaded, std::uint64_t node) {
  const InheritedComposition& composition = loaded.prepared.composition;
  // A node beyond the recorded origins gets a default origin instead of reading past the end of
  // the list.
  if (node >= composition.origins.size()) return ValueOrigin{};
  const NodeSource& source = composition.origins[node];
  ValueOrigin origin;
  origin.generated = source.synthesized;
  // The schema default is tested first, so a node that carries both a default and a layer counts
  // as a default. The two branches index different lists: schema layers of the bundle here,
  // document layers of the chain below.
  if (source.schema_default) {
    origin.source_kind = SourceKind::SchemaDefault;
    const auto layers = loaded.layers->bundle.layers();
    // An index outside the list leaves the declaring source unset while the source kind is still
    // recorded.
    if (source.schema_default->schema_layer < layers.size()) {
      origin.declaring_source = layers[source.schema_default->schema_layer].name;
    }
  } else if (source.layer) {
    origin.source_kind = SourceKind::Authored;
    const auto& chain = loaded.prepared.chain.layers;
    if (*source.layer < chain.size()) origin.declaring_source = chain[*source.layer].location.name;
  }
  return origin;
}

// Every node of the composed document under its pointer, on an explicit
// stack.
OriginLedger collect_value_origins(const LoadedSpecification& loaded) {
  const Document& document = loaded.prepared.composition.document;
  OriginLedger origins;
  // Each stack item pairs a node with its full JSON Pointer. The root has the empty pointer, and a
  // document with input, dm and path nested in that order yields "", "/input", "/input/dm" and
  // "/input/dm/path".
  std::vector<std::pair<std::uint64_t, std::string>> stack;
  stack.emplace_back(document.root(), std::string());
  while (!stack.empty()) {
    // The item is moved out before the pop, because pop_back destroys the element and the pushes
    // below may reallocate the stack.
    auto [node, pointer] = std::move(stack.back());
    stack.pop_back();
    const DocumentNode& value = document.node(node);
    if (value.kind() == DocumentNodeKind::Sequence) {
      const auto items = value.items();
      for (std::size_t position = 0; position < items.size(); ++position) {
        // Sequence items use their zero-based position as the pointer step, so the second item of
        // "/keys" is "/keys/1".
        stack.emplace_back(items[position], json_pointer_child(pointer, std::to_string(position)));
      }
    } else if (value.kind() == DocumentNodeKind::Mapping) {
      for (const MappingEntry& entry : value.entries()) {
        // Conversion refused mappings with other keys before this walk.
        if (const auto key = text_node(document, entry.key)) {
          stack.emplace_back(entry.value, json_pointer_child(pointer, *key));
        }
      }
    }
    // Containers are recorded as well as plain values. The pointer may be moved only here, after
    // the children above have built their own pointers from it.
    origins.insert_or_assign(std::move(pointer), origin_of_node(loaded, node));
  }
  return origins;
}

// Builds the resource list of one entry; the first failure ends it.
class ResourceCollector {
 public:
  // Keeps a reference to `loaded` and a raw pointer to the entry's resolver, so both have to
  // outlive the collector. The entry path is held as its own copy.
  ResourceCollector(const PreparedEntry& entry, const LoadedSpecification& loaded,
                    std::string entry_path)
      : loaded_(loaded),
        source_(loaded),
        resolver_(entry.source().resources.resolver.get()),
        entry_path_(std::move(entry_path)) {}

  // Runs the four steps in turn and then sorts. The result is moved out of the collector, so
  // collect is meant to be called once per object.
  std::expected<std::vector<ResolvedResource>, ResolvedArtifactFailure> collect() {
    const Document& composed = loaded_.prepared.composition.document;
    if (auto failed = collect_inputs(composed); !failed) return std::unexpected(failed.error());
    if (auto failed = collect_output(composed); !failed) return std::unexpected(failed.error());
    if (auto failed = collect_dictionaries(composed); !failed) {
      return std::unexpected(failed.error());
    }
    if (auto failed = collect_chain_references(); !failed) return std::unexpected(failed.error());
    // Orders by spec path and then by declaring source, which separates the "parent" references of
    // several layers; the stable sort keeps remaining ties in collection order. The comparison is
    // textual, so "include[10]" comes before "include[2]".
    std::stable_sort(resources_.begin(), resources_.end(),
                     [](const ResolvedResource& left, const ResolvedResource& right) {
                       if (left.spec_path != right.spec_path) {
                         return left.spec_path < right.spec_path;
                       }
                       return left.declaring_source < right.declaring_source;
                     });
    return std::move(resources_);
  }

 private:
  using Step = std::expected<void, ResolvedArtifactFailure>;

  // Every collecting step ends here, so a resource enters the list only once it has a location. A
  // resolver error is wrapped as a Resolution failure, which keeps its details for the diagnostic.
  Step add(std::string spec_path, ResourceRole role, bool relative_to_entry,
           std::string_view declaring, std::string_view written) {
    auto resource = resolve_artifact_resource(entry_path_, resolver_, spec_path, role,
                                              relative_to_entry, declaring, written);
    if (!resource) return std::unexpected(artifact_failure::Resolution{resource.error()});
    resources_.push_back(std::move(*resource));
    return {};
  }

  // A file field of an input or the output, with the text its declaring
  // source writes.
  Step add_declared(std::string spec_path, ResourceRole role, bool relative_to_entry,
                    const std::optional<SpecificationSource::DeclaredFileField>& declared) {
    // The callers have already seen the field in the composed document, so finding no declaration
    // for it is a failure and not an absent option.
    if (!declared) return std::unexpected(artifact_failure::MissingDeclaration{spec_path});
    // Both texts are copied into strings of their own, so `add` does not depend on the storage
    // behind the located field.
    const std::string declaring(declared->declaring);
    const std::string written(declared->value);
    return add(std::move(spec_path), role, relative_to_entry, declaring, written);
  }

  Step collect_inputs(const Document& composed) {
    const auto inputs = member_node(composed, composed.root(), "input");
    // No input section, or one that is not a mapping, simply adds no resources.
    if (!inputs || !holds_mapping(composed, *inputs)) return {};
    for (const MappingEntry& member : composed.node(*inputs).entries()) {
      const auto name = text_node(composed, member.key);
      if (!name || !holds_mapping(composed, member.value)) continue;
      // One `relative_to` value governs both the path and the schema of this input.
      const bool relative = relative_to_entry_of(composed, member.value);
      const std::string prefix = "input." + std::string(*name);
      // Presence is checked in the composed document before the field is located, so that an input
      // without a path is passed over instead of being reported as a missing declaration.
      if (member_node(composed, member.value, "path")) {
        auto added = add_declared(prefix + ".path", ResourceRole::InputData, relative,
                                  source_.locate_input_file_field(*name, "path"));
        if (!added) return added;
      }
      if (member_node(composed, member.value, "schema")) {
        // The spec path is the dotted form, so the schema of an input named dm is listed as
        // "input.dm.schema".
        auto added = add_declared(prefix + ".schema", ResourceRole::ProducerSchema, relative,
                                  source_.locate_input_file_field(*name, "schema"));
        if (!added) return added;
      }
    }
    return {};
  }

  Step collect_output(const Document& composed) {
    const auto output = member_node(composed, composed.root(), "output");
    if (!output || !holds_mapping(composed, *output)) return {};
    // Read once from the output mapping and applied to both the data path and the report path.
    const bool relative = relative_to_entry_of(composed, *output);
    if (member_node(composed, *output, "path")) {
      auto added = add_declared("output.path", ResourceRole::OutputData, relative,
                                source_.locate_output_file_field("path"));
      if (!added) return added;
    }
    if (member_node(composed, *output, "report")) {
      auto added = add_declared("output.report", ResourceRole::Report, relative,
                                source_.locate_output_file_field("report"));
      if (!added) return added;
    }
    return {};
  }

  Step collect_dictionaries(const Document& composed) {
    // The dictionary search uses the bundle for the language version of this chain, so the schema
    // fits the version the document is written in.
    const SchemaBundle bundle =
        schema_bundle_for_version(loaded_.layers->bundle, loaded_.prepared.chain.language_version);
    const auto dictionaries = collect_dictionary_resources(bundle, composed);
    // A failed search names no single dictionary, so the failure carries a general description;
    // the branch in the loop below can give the exact path.
    if (!dictionaries) {
      return std::unexpected(artifact_failure::MissingDeclaration{"mapping dictionaries"});
    }
    for (const DictionaryResource& dictionary : *dictionaries) {
      // The base of a dictionary path is the document that declares it, so a dictionary whose
      // declaring document is unknown cannot be resolved and ends the collection.
      const auto declaring = source_.declaring_document_name(dictionary.path);
      if (!declaring) {
        return std::unexpected(artifact_failure::MissingDeclaration{dictionary.path});
      }
      const std::string declaring_name(*declaring);
      auto added = add(dictionary.path, ResourceRole::MappingDictionary, false, declaring_name,
                       dictionary.text);
      if (!added) return added;
    }
    return {};
  }

  Step collect_chain_references() {
    // Reads each layer's own document instead of the composed one, so every layer contributes its
    // own parent and include references, each resolved against that layer's location.
    for (const ChainLayer& layer : loaded_.prepared.chain.layers) {
      // Layers without a document, or whose root is not a mapping, have no references to collect
      // and are passed over.
      if (layer.document == nullptr) continue;
      const Document& document = *layer.document;
      if (!holds_mapping(document, document.root())) continue;
      const std::string& declaring = layer.location.name;
      if (const auto parent = member_node(document, document.root(), "parent")) {
        // A parent that is not text is skipped without a failure, as are include items that are
        // not text.
        if (const auto text = text_node(document, *parent)) {
          auto added = add("parent", ResourceRole::ParentSpecification, false, declaring, *text);
          if (!added) return added;
        }
      }
      const auto include = member_node(document, document.root(), "include");
      // Leaving the turn early is fine only because the parent was handled above; code added after
      // the include loop would be skipped for layers without an include list.
      if (!include || document.node(*include).kind() != DocumentNodeKind::Sequence) continue;
      const auto items = document.node(*include).items();
      for (std::size_t position = 0; position < items.size(); ++position) {
        const auto text = text_node(document, items[position]);
        if (!text) continue;
        // The index is the place in the written list, counting skipped items. If the second of
        // three items is not text, the entries are "include[0]" and "include[2]".
        auto added = add("include[" + std::to_string(position) + "]",
                         ResourceRole::IncludedSpecification, false, declaring, *text);
        if (!added) return added;
      }
    }
    return {};
  }

  const LoadedSpecification& loaded_;
  SpecificationSource source_;
  // Not owned, and may be null, in which case resolve_artifact_resource joins the paths as text.
  FileResolver* resolver_;
  std::string entry_path_;
  std::vector<ResolvedResource> resources_;
};

Diagnostic resolution_failure_diagnostic(const FileResolveError& error) {
  const FailureCode code = file_read_refusal_code(error);
  // A limit error that carries its details keeps the resource, the limit and the actual amount in
  // the diagnostic. Without those details it falls through to the plain refusal with the same
  // code.
  if (error.kind == FileResolveErrorKind::Limit && error.limit) {
    return new_limit_failure_diagnostic(FailureStep::Resolve, code, error.limit->resource,
                                        error.limit->limit, error.limit->actual, {});
  }
  return new_failure_diagnostic(FailureStep::Resolve, code);
}

Diagnostic build_failure_diagnostic(const ResolvedArtifactFailure& failure) {
  // The exact overload wins for Resolution, and the generic one takes the remaining alternatives.
  // A new failure kind therefore compiles without change here and is reported as
  // ArtifactRepresentation.
  return std::visit(Overloaded{
                        [](const artifact_failure::Resolution& resolution) {
                          return resolution_failure_diagnostic(resolution.error);
                        },
                        [](const auto&) {
                          return new_failure_diagnostic(FailureStep::Resolve,
                                                        FailureCode::ArtifactRepresentation);
                        },
                    },
                    failure);
}

}  // namespace

std::expected<ResolvedResource, FileResolveError> resolve_artifact_resource(
    std::string_view entry_path, FileResolver* resolver, std::string_view spec_path,
    ResourceRole role, bool relative_to_entry, std::string_view declaring_source,
    std::string_view written) {
  // With entry "specs/dm.yaml" and declaring source "shared/base.yaml", the base is
  // "specs/dm.yaml" when the field is relative to the entry and "shared/base.yaml" otherwise.
  const std::string_view base = relative_to_entry ? entry_path : declaring_source;
  std::string location;
  if (resolver != nullptr) {
    auto resolved = resolver->resolve_declared_resource(base, written);
    if (!resolved) return std::unexpected(resolved.error());
    location = std::move(*resolved);
  } else {
    // Without a resolver the location comes from joining the two texts. A join that gives nothing
    // is reported as a host failure, so callers handle one error type for both branches.
    auto joined = join_resource_path(base, written);
    if (!joined) return std::unexpected(FileResolveError::of(FileResolveErrorKind::HostFailure));
    location = std::move(*joined);
  }
  ResolvedResource resource;
  resource.spec_path = std::string(spec_path);
  resource.role = role;
  resource.owning_entry = std::string(entry_path);
  resource.declaring_source = std::string(declaring_source);
  resource.relative_to_entry = relative_to_entry;
  // The base is stored beside the declaring source because the two differ when a path inherited
  // from another document is relative to the entry.
  resource.base_source = std::string(base);
  resource.written = std::string(written);
  resource.location = std::move(location);
  return resource;
}

// Needs an entry whose specification pointer is set, since it is dereferenced without a test.
std::expected<ResolvedSpecification, ResolvedArtifactFailure> build_resolved_artifact(
    const PreparedEntry& entry) {
  const LoadedSpecification& loaded = *entry.specification;
  const Document& composed = loaded.prepared.composition.document;
  ResolvedEntry resolved;
  // The conversion also fills `mapping_order`, so it writes into `resolved` before its own result
  // is stored there. It runs before the origin walk, which relies on mappings with keys other than
  // text having been refused.
  auto specification =
      specification_to_json(composed, composed.root(), std::string(), resolved.mapping_order);
  if (!specification) return std::unexpected(std::move(specification.error()));
  resolved.specification = std::move(*specification);

  const auto& chain = loaded.prepared.chain.layers;
  // The entry is the last layer of the chain, so an empty chain has no entry to name, and calling
  // back() on it would be undefined.
  if (chain.empty()) return std::unexpected(artifact_failure::MissingDeclaration{"entry"});
  resolved.entry = chain.back().location.name;
  // The chain holds only the minor number, so 3 becomes "1.3".
  resolved.language_version = "1." + std::to_string(loaded.prepared.chain.language_version);
  resolved.origins = collect_value_origins(loaded);
  // Names are kept in chain order, which puts the entry's own location last.
  for (const ChainLayer& layer : chain) resolved.layers.push_back(layer.location.name);

  ResourceCollector collector(entry, loaded, resolved.entry);
  auto resources = collector.collect();
  if (!resources) return std::unexpected(std::move(resources.error()));
  resolved.resources = std::move(*resources);

  // Copied before `resolved` is moved into the list, because validation takes the entry path as a
  // separate argument.
  std::string entry_path = resolved.entry;
  std::vector<ResolvedEntry> entries;
  entries.push_back(std::move(resolved));
  // Validation takes a list of entries, and this build always passes exactly one. The project path
  // goes along as the source holds it.
  auto artifact = validate_resolved_artifact(std::move(entry_path), entry.source().body.project_path,
                                             std::move(entries));
  if (!artifact) return std::unexpected(std::move(artifact.error()));
  return std::move(*artifact);
}

std::expected<ResolvedSpecification, ResolveSpecificationFailure> resolve_specification_file(
    const FileEntryRequest& request, std::shared_ptr<ResourceProvider> host) {
  // A given host provider is handed over to the preparation; a null one selects the preparation
  // that takes the request alone.
  FileEntryPreparation preparation =
      host ? prepare_file_entry_with_resources(request, std::move(host))
           : prepare_file_entry(request);
  const auto* entry = std::get_if<PreparedEntry>(&preparation);
  // Any other alternative means the preparation did not produce an entry, and its issues are
  // returned with the location index that belongs to them.
  if (entry == nullptr) {
    EntryIssues issues = entry_issues(preparation);
    return std::unexpected(
        ResolveSpecificationFailure{std::move(issues.diagnostics), std::move(issues.index)});
  }
  auto artifact = build_resolved_artifact(*entry);
  if (artifact) return std::move(*artifact);
  // A build failure yields a single diagnostic. The location index is taken from the entry, which
  // is still available because the build only reads it.
  return std::unexpected(ResolveSpecificationFailure{{build_failure_diagnostic(artifact.error())},
                                                     issue_location_index_of_entry(*entry)});
}

}  // namespace quelt
