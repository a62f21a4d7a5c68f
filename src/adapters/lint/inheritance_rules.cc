/*
 * Finds mappings where a document that has a parent or include repeats part of what it inherits,
 * while other inherited keys still come through. The document's chain of layers is resolved, and
 * each layer is normalized and cut down to the sections compared here. The layers are then
 * composed twice, once without the last layer and once with it. Mappings of the last layer that
 * could restate something are looked up by name in both results, since node numbers differ between
 * documents. A hit is located once more in the lint source, which gives the finding its path, line
 * and column. A step that fails on the way ends the run without findings.
 */
#include "adapters/lint/inheritance_rules.h"

#include <memory>
#include <optional>

#include "adapters/document_reading/shipped_layer_set.h"
#include "adapters/file_resolver/file_resolver.h"
#include "adapters/lint/canonical_rules.h"
#include "adapters/lint/finding_catalogue.h"
#include "adapters/lint/lint_source.h"
#include "adapters/project_source/resource_reader.h"
#include "adapters/shipped_schema/shipped_layer_sets.h"
#include "adapters/source_reference/document_resolver.h"
#include "core/document/language.h"
#include "core/inheritance/document_loader.h"
#include "core/inheritance/inheritance_chain.h"
#include "core/schema/bundle.h"
#include "core/schema/normalization.h"
#include "core/schema/versioned_composition.h"

namespace quelt {
namespace {

enum class CandidateKind : std::uint8_t { InputTypes = 0, ListItemField = 1, Window = 2 };

// Names a mapping by words instead of a node number, so the same candidate can be looked up in the
// layer, in both composed documents and in the lint source.
struct RestatementCandidate {
  CandidateKind kind = CandidateKind::InputTypes;
  std::string name;  // the input, the section or the window
  // Set only for ListItemField, as is the field below; the other two kinds are found by name
  // alone.
  std::string id;
  std::string field;
};

// The value of the first entry whose key is the text.
std::optional<std::uint64_t> text_key_value(const Document& document, std::uint64_t node,
                                            std::string_view key) {
  return find_text_key(document, document.node(node), key);
}

std::optional<std::string_view> text_of(const Document& document,
                                        std::optional<std::uint64_t> node) {
  // A missing node and a node that is not text give the same empty result, so a lookup can be
  // passed in unchecked. What comes back is a view, not a copy.
  if (!node || document.node(*node).kind() != DocumentNodeKind::Text) return std::nullopt;
  return document.node(*node).text_value();
}

// Copies a node and all below it to the end of the node list and returns the copy's index.
// Children go in before their parent, because the parent must hold their new indices. With empty
// lists, a mapping of one text key to one text value puts the key at 0, the value at 1 and the
// mapping at 2, and returns 2.
std::uint64_t import_node_subtree(const NormalizedDocument& from, std::uint64_t node,
                                  std::vector<DocumentNode>& nodes,
                                  std::vector<NodeOrigin>& origins) {
  const DocumentNode& original = from.document.node(node);
  if (original.kind() == DocumentNodeKind::Sequence) {
    std::vector<std::uint64_t> items;
    for (const std::uint64_t item : original.items()) {
      items.push_back(import_node_subtree(from, item, nodes, origins));
    }
    nodes.push_back(DocumentNode::sequence(std::move(items)));
  } else if (original.kind() == DocumentNodeKind::Mapping) {
    std::vector<MappingEntry> entries;
    for (const MappingEntry& entry : original.entries()) {
      const std::uint64_t key = import_node_subtree(from, entry.key, nodes, origins);
      const std::uint64_t value = import_node_subtree(from, entry.value, nodes, origins);
      entries.push_back(MappingEntry{key, value});
    }
    nodes.push_back(DocumentNode::mapping(std::move(entries)));
  } else {
    nodes.push_back(original);
  }
  // One origin is added for each node added, so both lists keep the same length and one index
  // serves both.
  origins.push_back(from.origins[node]);
  return nodes.size() - 1;
}

// Decides both which root sections the projection keeps and which clear entries survive, so the
// two stay in step.
bool is_merge_section(std::string_view key) {
  return key == "rows" || key == "input" || key == "windows" || key == "intermediates";
}

// Lists what the layer itself writes: inputs with types, then windows, then fields of list items.
// Sections of another node kind, and entries whose name or id is not text, are passed over.
// Findings later come out in this order.
std::vector<RestatementCandidate> collect_restatement_candidates(const Document& document) {
  std::vector<RestatementCandidate> candidates;
  const std::uint64_t root = document.root();
  if (const auto input = text_key_value(document, root, "input");
      input && document.node(*input).kind() == DocumentNodeKind::Mapping) {
    for (const MappingEntry& entry : document.node(*input).entries()) {
      const auto name = text_of(document, entry.key);
      if (name && text_key_value(document, entry.value, "types")) {
        candidates.push_back({CandidateKind::InputTypes, std::string(*name), "", ""});
      }
    }
  }
  if (const auto windows = text_key_value(document, root, "windows");
      windows && document.node(*windows).kind() == DocumentNodeKind::Mapping) {
    for (const MappingEntry& entry : document.node(*windows).entries()) {
      if (const auto name = text_of(document, entry.key)) {
        candidates.push_back({CandidateKind::Window, std::string(*name), "", ""});
      }
    }
  }
  for (const std::string_view section : {"intermediates", "rows"}) {
    const auto list = text_key_value(document, root, section);
    if (!list || document.node(*list).kind() != DocumentNodeKind::Sequence) continue;
    for (const std::uint64_t item : document.node(*list).items()) {
      if (document.node(item).kind() != DocumentNodeKind::Mapping) continue;
      const auto id = text_of(document, text_key_value(document, item, "id"));
      if (!id) continue;
      for (const std::string_view field : {"key", "derivations"}) {
        // Items of rows are compared by derivations only; items of intermediates by key as well.
        if (section == "rows" && field == "key") continue;
        if (text_key_value(document, item, field)) {
          candidates.push_back({CandidateKind::ListItemField, std::string(section),
                                std::string(*id), std::string(field)});
        }
      }
    }
  }
  return candidates;
}

// Follows the candidate's names down one document and gives the value node, or nothing when a step
// is missing. The node kind of the result is not checked; the caller must do that before reading
// entries.
std::optional<std::uint64_t> locate_candidate_mapping(const Document& document,
                                                      const RestatementCandidate& candidate) {
  const std::uint64_t root = document.root();
  switch (candidate.kind) {
    case CandidateKind::InputTypes: {
      const auto input = text_key_value(document, root, "input");
      if (!input) return std::nullopt;
      const auto declared = text_key_value(document, *input, candidate.name);
      if (!declared) return std::nullopt;
      return text_key_value(document, *declared, "types");
    }
    case CandidateKind::ListItemField: {
      const auto list = text_key_value(document, root, candidate.name);
      if (!list || document.node(*list).kind() != DocumentNodeKind::Sequence) return std::nullopt;
      for (const std::uint64_t item : document.node(*list).items()) {
        if (document.node(item).kind() != DocumentNodeKind::Mapping) continue;
        // An item without a text id yields an empty optional, which never equals the candidate's
        // id, so it is skipped too. The first item that matches decides, even when it lacks the
        // field.
        if (text_of(document, text_key_value(document, item, "id")) != candidate.id) continue;
        return text_key_value(document, item, candidate.field);
      }
      return std::nullopt;
    }
    case CandidateKind::Window: {
      const auto windows = text_key_value(document, root, "windows");
      if (!windows) return std::nullopt;
      return text_key_value(document, *windows, candidate.name);
    }
  }
  return std::nullopt;
}

// Keys of the composed mapping that the layer's mapping does not write, in composed order. Only
// presence counts, not the value: with a, b and c composed and a in the layer, the result is b and
// c. The composed node must already be known to be a mapping.
std::vector<std::string> collect_returning_keys(const Document& composed,
                                                std::uint64_t composed_node, const Document& layer,
                                                std::uint64_t layer_node) {
  std::vector<std::string> keys;
  for (const MappingEntry& entry : composed.node(composed_node).entries()) {
    const auto key = text_of(composed, entry.key);
    if (!key) continue;
    if (!text_key_value(layer, layer_node, *key)) keys.emplace_back(*key);
  }
  return keys;
}

// The key node and value node of the candidate in the document's own source.
std::optional<std::pair<std::size_t, std::size_t>> locate_in_source(
    const LintSource& source, const RestatementCandidate& candidate) {
  // Needs a source with a root, which lint_inheritance_rules checks before it does anything else.
  const std::size_t root = *source.root;
  // Looks up one key and gives its key and value nodes together. The key node is needed for the
  // position of a finding, the value node for its path and for the next step down.
  const auto entry =
      [&](std::optional<std::size_t> mapping,
          std::string_view key) -> std::optional<std::pair<std::size_t, std::size_t>> {
    if (!mapping || node_at(source, *mapping).kind != LintNodeKind::Mapping) return std::nullopt;
    const auto key_node = mapping_key_node(source, *mapping, key);
    if (!key_node) return std::nullopt;
    return std::pair{*key_node, *lint_mapping_value(source, *mapping, key)};
  };
  switch (candidate.kind) {
    case CandidateKind::InputTypes: {
      const auto input = entry(root, "input");
      if (!input) return std::nullopt;
      const auto declared = entry(input->second, candidate.name);
      if (!declared) return std::nullopt;
      return entry(declared->second, "types");
    }
    case CandidateKind::ListItemField: {
      const auto list = lint_mapping_value(source, root, candidate.name);
      if (!list) return std::nullopt;
      const auto items = sequence_items(source, *list);
      if (!items) return std::nullopt;
      for (const std::size_t item : *items) {
        if (node_at(source, item).kind != LintNodeKind::Mapping) continue;
        const auto id = lint_mapping_value(source, item, "id");
        if (!id || text_scalar(source, *id) != candidate.id) continue;
        return entry(item, candidate.field);
      }
      return std::nullopt;
    }
    case CandidateKind::Window: {
      const auto windows = entry(root, "windows");
      if (!windows) return std::nullopt;
      return entry(windows->second, candidate.name);
    }
  }
  return std::nullopt;
}

std::string backquoted(std::string_view text) { return "`" + std::string(text) + "`"; }

}  // namespace

// Tells whether an entry of clear stays in the projection. The part before the first bracket or
// dot is taken as the section: rows[x].key gives rows and stays, title.en gives title and goes. An
// entry that is not text, has nothing before the bracket or dot, or has other characters there
// stays as it is.
bool keeps_clear_entry(const DocumentNode& entry) {
  if (entry.kind() != DocumentNodeKind::Text) return true;
  const std::string_view text = entry.text_value();
  const std::string_view first = text.substr(0, text.find_first_of("[."));
  if (first.empty()) return true;
  for (const char c : first) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    if (!plain) return true;
  }
  return is_merge_section(first);
}

// One name stands alone, two give "a and b", three give "a, b and c"; an empty list gives an empty
// string.
std::string join_names(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t at = 0; at < names.size(); ++at) {
    if (at > 0) joined += at + 1 == names.size() ? " and " : ", ";
    joined += names[at];
  }
  return joined;
}

// Builds a smaller document from the merge sections and the filtered clear list, so the rest of a
// layer takes no part in composition. Gives nothing when the root is not a mapping or the new
// nodes are not admitted.
std::optional<NormalizedDocument> project_merge_sections(const NormalizedDocument& layer) {
  const Document& document = layer.document;
  const DocumentNode& root = document.root_node();
  if (root.kind() != DocumentNodeKind::Mapping) return std::nullopt;
  std::vector<DocumentNode> nodes;
  std::vector<NodeOrigin> origins;
  std::vector<MappingEntry> kept;
  for (const MappingEntry& entry : root.entries()) {
    const auto key = text_of(document, entry.key);
    if (!key) continue;
    if (is_merge_section(*key)) {
      const std::uint64_t key_copy = import_node_subtree(layer, entry.key, nodes, origins);
      const std::uint64_t value_copy = import_node_subtree(layer, entry.value, nodes, origins);
      // A clear whose value is not a sequence matches neither branch and is left out.
      kept.push_back(MappingEntry{key_copy, value_copy});
    } else if (*key == "clear" && document.node(entry.value).kind() == DocumentNodeKind::Sequence) {
      std::vector<std::uint64_t> items;
      for (const std::uint64_t item : document.node(entry.value).items()) {
        if (keeps_clear_entry(document.node(item))) {
          items.push_back(import_node_subtree(layer, item, nodes, origins));
        }
      }
      // The list is rebuilt by hand because some items may be gone, so its origin has to be added
      // by hand as well.
      nodes.push_back(DocumentNode::sequence(std::move(items)));
      origins.push_back(layer.origins[entry.value]);
      // Must be read before the key is imported, since that import appends nodes and the last
      // index would then be the key's.
      const std::uint64_t value_copy = nodes.size() - 1;
      const std::uint64_t key_copy = import_node_subtree(layer, entry.key, nodes, origins);
      kept.push_back(MappingEntry{key_copy, value_copy});
    }
  }
  // The root goes in last, when the indices of all its entries are known.
  nodes.push_back(DocumentNode::mapping(std::move(kept)));
  origins.push_back(layer.origins[document.root()]);
  const std::uint64_t root_copy = nodes.size() - 1;
  auto admitted = admit_document(std::move(nodes), root_copy);
  if (!admitted) return std::nullopt;
  return NormalizedDocument{*std::move(admitted), std::move(origins)};
}

std::vector<LintFinding> lint_inheritance_rules(const LintSource& source, std::string_view path) {
  std::vector<LintFinding> findings;
  if (!source.document || !source.root ||
      node_at(source, *source.root).kind != LintNodeKind::Mapping) {
    return findings;
  }
  const bool has_include = mapping_key_node(source, *source.root, "include").has_value();
  const bool has_parent = mapping_key_node(source, *source.root, "parent").has_value();
  if (!has_include && !has_parent) return findings;
  // The wording follows what the document declares, not which layer a key really came from.
  const std::string_view source_word = has_include && has_parent
                                           ? "the parent or an included fragment"
                                       : has_include ? "an included fragment"
                                                     : "the parent";
  if (!declares_language_without_schema_version(*source.document)) return findings;
  if (path.empty() || !is_utf8_text(path)) return findings;
  auto parent = open_parent_resolver(path);
  if (!parent) return findings;
  ResourceReader reader = new_file_resource_reader(parent->opened.resolver, parent->opened.base);
  const std::string entry_path = parent->opened.base + parent->file_name;
  // Two checks are needed: the load can fail, or it can succeed and hold nothing. The bundle below
  // is a reference into this result, which therefore has to live until the end of the function.
  auto set = load_shipped_schema_layer(DocumentClass::Root);
  if (!set || !*set) return findings;
  const SchemaBundle& loaded = (*set)->bundle;
  ReaderDocumentResolver resolver(reader);
  DocumentLoader loader(resolver);
  // The chain starts from a copy of the document already parsed for the source, so the entry layer
  // matches the text being linted.
  auto chain = resolve_inheritance_chain(
      loaded, kLanguageMinorVersion, LayerLocation{entry_path, entry_path},
      std::make_shared<const Document>(*source.document), std::nullopt, loader);
  // With at least one layer, the size minus one below cannot wrap and the last projection exists.
  if (!chain || chain->layers.empty()) return findings;
  std::vector<NormalizedDocument> projections;
  for (const ChainLayer& layer : chain->layers) {
    // Each layer is normalized under its own language version; the composition further down uses
    // the version of the whole chain.
    const SchemaBundle bundle = schema_bundle_for_version(loaded, layer.language_version);
    auto normalized = normalize_document(bundle, *layer.document);
    if (!normalized) return findings;
    auto projected = project_merge_sections(*normalized);
    if (!projected) return findings;
    projections.push_back(*std::move(projected));
  }
  const SchemaBundle bundle = schema_bundle_for_version(loaded, chain->language_version);
  const std::span<const NormalizedDocument> all(projections);
  // With three layers, the inherited side is made from the first two and the effective side from
  // all three. The last projection is treated as the document's own layer.
  auto inherited = compose_versioned_layers(bundle, all.first(all.size() - 1));
  auto effective = compose_versioned_layers(bundle, all);
  if (!inherited || !effective) return findings;
  const Document& a = inherited->document;
  const Document& b = effective->document;
  const Document& e = projections.back().document;
  for (const RestatementCandidate& candidate : collect_restatement_candidates(e)) {
    const auto e_node = locate_candidate_mapping(e, candidate);
    const auto a_node = locate_candidate_mapping(a, candidate);
    const auto b_node = locate_candidate_mapping(b, candidate);
    // A candidate missing from the inherited side has nothing to restate. The kind checks also
    // guard the entries calls below.
    if (!e_node || !a_node || !b_node || e.node(*e_node).kind() != DocumentNodeKind::Mapping ||
        a.node(*a_node).kind() != DocumentNodeKind::Mapping ||
        b.node(*b_node).kind() != DocumentNodeKind::Mapping) {
      continue;
    }
    const auto e_entries = e.node(*e_node).entries();
    // An empty mapping skips this test and goes straight to the returning keys. One with entries
    // must repeat at least one inherited key with an equivalent value; a layer that only adds keys
    // or changes values is not reported.
    if (!e_entries.empty()) {
      bool restated = false;
      for (const MappingEntry& entry : e_entries) {
        const auto key = text_of(e, entry.key);
        if (!key) continue;
        const auto inherited_value = text_key_value(a, *a_node, *key);
        if (inherited_value && nodes_equivalent(e, entry.value, a, *inherited_value)) {
          restated = true;
          break;
        }
      }
      if (!restated) continue;
    }
    // If the layer writes a, and the effective mapping holds a and b, then b is returning. When
    // nothing returns, the layer has written the mapping in full and there is no finding.
    const std::vector<std::string> returning = collect_returning_keys(b, *b_node, e, *e_node);
    if (returning.empty()) continue;
    // Nodes of the projection are numbered anew, so the place in the text has to be searched for
    // by name.
    const auto located = locate_in_source(source, candidate);
    if (!located) continue;
    const auto [key_node, value_node] = *located;
    const std::string spec_path(node_spec_path(source, value_node));
    std::vector<std::string> names;
    for (const std::string& key : returning) names.push_back(backquoted(key));
    const bool one = returning.size() == 1;
    // With b and c returning from the parent, the message starts with "b and c come back from the
    // parent; list", each name in backquotes.
    std::string message = join_names(names) + (one ? " comes" : " come") + " back from " +
                          std::string(source_word) + "; list ";
    // For a window the message lists each returning key under the window's path; for the other
    // kinds it names the path of the whole mapping once.
    if (candidate.kind == CandidateKind::Window) {
      std::vector<std::string> entries;
      for (const std::string& key : returning) entries.push_back(backquoted(spec_path + "." + key));
      message += join_names(entries) + " in `clear` to drop " + (one ? "it" : "them");
    } else {
      message += backquoted(spec_path) + " in `clear` to replace the mapping";
    }
    message += ", or write only what this layer changes";
    const LintNode& key = node_at(source, key_node);
    LintFinding finding;
    finding.finding = kPartialRestatement;
    finding.message = std::move(message);
    finding.spec_path = spec_path;
    // The position is that of the key, while the path above is that of its value.
    finding.line = key.start.line;
    finding.column = key.start.column;
    findings.push_back(std::move(finding));
  }
  return findings;
}

}  // namespace quelt
