/*
 * Reads the copying items and the settings they depend on from a chain of documents, and checks
 * both. gather_copy_context walks the chain once; its helpers change one shared CopyContext, so
 * later documents override what earlier ones set. The final settings apply to copies anywhere in
 * the chain, even in documents that come before the setting. check_copy_datasets and
 * collect_producer_links use that context alone, while check_copied_columns also needs the
 * producers' outputs. Malformed copying items are skipped without a diagnostic.
 */
#include "core/copy_expansion/copy_context.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/ast/spec_path.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/document/document.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

// The pointer leads into the document, so it is valid only while that document lives. Null stands
// for a missing key and can go straight into copy_text_value.
const DocumentNode* mapping_value(const Document& document, const DocumentNode& mapping,
                                  std::string_view key) {
  const auto value = find_text_key(document, mapping, key);
  if (!value) return nullptr;
  return &document.node(*value);
}

std::optional<std::string_view> copy_text_value(const DocumentNode* node) {
  if (node == nullptr || node->kind() != DocumentNodeKind::Text) return std::nullopt;
  return node->text_value();
}

// The copy entry an item of the `columns` sequence makes, when it is a
// mapping with a `copy` mapping whose `dataset` is a text.
std::optional<CopyEntry> read_copy_entry(const Document& document, const DocumentNode& item,
                                         std::uint64_t position) {
  if (item.kind() != DocumentNodeKind::Mapping) return std::nullopt;
  const auto copy = find_text_key(document, item, "copy");
  if (!copy) return std::nullopt;
  const DocumentNode& copy_node = document.node(*copy);
  if (copy_node.kind() != DocumentNodeKind::Mapping) return std::nullopt;
  const auto dataset = copy_text_value(mapping_value(document, copy_node, "dataset"));
  if (!dataset) return std::nullopt;
  CopyEntry entry;
  entry.dataset = std::string(*dataset);
  entry.position = position;
  if (const auto submission = find_text_key(document, item, "submission");
      submission && document.node(*submission).kind() == DocumentNodeKind::Mapping) {
    entry.submission = *submission;
  }
  const DocumentNode* listed = mapping_value(document, copy_node, "columns");
  // Without a columns sequence the entry still counts, with no names: its dataset is checked and
  // its item is replaced by nothing.
  if (listed != nullptr && listed->kind() == DocumentNodeKind::Sequence) {
    const auto items = listed->items();
    for (std::uint64_t index = 0; index < items.size(); ++index) {
      const DocumentNode& name = document.node(items[index]);
      // A skipped item still uses up its index, so diagnostics point at the written place: in [A,
      // 5, B] the name B has position 2.
      if (name.kind() != DocumentNodeKind::Text) continue;
      entry.columns.push_back(CopyListedName{std::string(name.text_value()), items[index], index});
    }
  }
  return entry;
}

// Removes what earlier documents set, so it must run before this document's own model and input
// are applied; otherwise a document could not clear a value and set it anew.
void apply_clear_paths(const Document& document, const DocumentNode& root, CopyContext& context) {
  const DocumentNode* clear = mapping_value(document, root, "clear");
  if (clear == nullptr || clear->kind() != DocumentNodeKind::Sequence) return;
  for (const std::uint64_t item : clear->items()) {
    const auto text = copy_text_value(&document.node(item));
    if (!text) continue;
    const auto keys = parse_spec_path(*text);
    if (!keys) continue;
    if (keys->size() == 1 && (*keys)[0] == "model") {
      context.model_declared = false;
      continue;
    }
    // Three keys such as input, dm, schema reset that input's schema. The input itself stays
    // declared, so a copy of it is then reported as unlinked and not as unknown.
    if (keys->size() != 3 || (*keys)[0] != "input") continue;
    const auto input = context.inputs.find((*keys)[1]);
    if (input == context.inputs.end()) continue;
    if ((*keys)[2] == "relative_to") input->second.relative_to_entry = false;
    if ((*keys)[2] == "schema") input->second.schema.reset();
  }
}

void apply_input_links(const Document& document, const DocumentNode& root,
                       std::uint64_t document_position, CopyContext& context) {
  const DocumentNode* inputs = mapping_value(document, root, "input");
  if (inputs == nullptr || inputs->kind() != DocumentNodeKind::Mapping) return;
  for (const MappingEntry& entry : inputs->entries()) {
    const auto name = copy_text_value(&document.node(entry.key));
    if (!name) continue;
    // try_emplace keeps an existing link, so a document that sets only relative_to leaves the
    // inherited schema in place. The name is registered even when its declaration is no mapping.
    InputLink& link = context.inputs.try_emplace(std::string(*name)).first->second;
    const DocumentNode& declaration = document.node(entry.value);
    if (declaration.kind() != DocumentNodeKind::Mapping) continue;
    if (const auto schema = copy_text_value(mapping_value(document, declaration, "schema"))) {
      // Both fields are set together, so declared_in names the document whose schema text is in
      // force.
      link.schema = std::string(*schema);
      link.declared_in = document_position;
    }
    if (const auto relative = copy_text_value(mapping_value(document, declaration, "relative_to"))) {
      // A text other than "entry" switches the flag off again; a missing key leaves the inherited
      // value.
      link.relative_to_entry = *relative == "entry";
    }
  }
}

void apply_output_columns(const Document& document, const DocumentNode& root,
                          CopyContext& context) {
  const DocumentNode* output = mapping_value(document, root, "output");
  if (output == nullptr) return;
  // Clearing comes before the shape checks, so an output entry replaces the inherited list as a
  // whole. One without a columns sequence leaves the list empty, and then no column is listed for
  // submission.
  context.output_columns.clear();
  if (output->kind() != DocumentNodeKind::Mapping) return;
  const DocumentNode* columns = mapping_value(document, *output, "columns");
  if (columns == nullptr || columns->kind() != DocumentNodeKind::Sequence) return;
  for (const std::uint64_t item : columns->items()) {
    if (const auto name = copy_text_value(&document.node(item))) context.output_columns.emplace(*name);
  }
}

Diagnostic copy_dataset_diagnostic(DiagnosticKind kind, const CopyEntry& entry) {
  return new_diagnostic_at_path(kind, fmt::format("columns[{}].copy.dataset", entry.position));
}

}  // namespace

std::optional<CopyContext> gather_copy_context(std::span<const Document* const> documents) {
  CopyContext context;
  bool any_entry = false;
  for (std::uint64_t position = 0; position < documents.size(); ++position) {
    const Document& document = *documents[position];
    const DocumentNode& root = document.root_node();
    // An entry list is added before the root is examined, so a document without a mapping root
    // still holds its place and the indexes of entries match chain positions.
    std::vector<CopyEntry>& entries = context.entries.emplace_back();
    if (root.kind() != DocumentNodeKind::Mapping) continue;
    const DocumentNode* columns = mapping_value(document, root, "columns");
    if (columns != nullptr && columns->kind() == DocumentNodeKind::Sequence) {
      const auto items = columns->items();
      for (std::uint64_t index = 0; index < items.size(); ++index) {
        if (auto entry = read_copy_entry(document, document.node(items[index]), index)) {
          entries.push_back(std::move(*entry));
        }
      }
    }
    any_entry = any_entry || !entries.empty();
    apply_clear_paths(document, root, context);
    if (find_text_key(document, root, "model")) context.model_declared = true;
    apply_input_links(document, root, position, context);
    apply_output_columns(document, root, context);
  }
  // The whole chain is read before this test, because a later document may relink an input that an
  // earlier one copies.
  if (!any_entry) return std::nullopt;
  return context;
}

std::optional<CopyProblems> check_copy_datasets(const CopyContext& context) {
  for (std::uint64_t position = 0; position < context.entries.size(); ++position) {
    std::vector<Diagnostic> diagnostics;
    for (const CopyEntry& entry : context.entries[position]) {
      const auto link = context.inputs.find(entry.dataset);
      if (link == context.inputs.end()) {
        diagnostics.push_back(copy_dataset_diagnostic(DiagnosticKind::CopyUnknownDataset, entry)
                                  .with("identifier", JsonValue::string(entry.dataset)));
      } else if (!link->second.schema) {
        diagnostics.push_back(copy_dataset_diagnostic(DiagnosticKind::CopyUnlinkedInput, entry)
                                  .with("dataset", JsonValue::string(entry.dataset))
                                  .with("construct", JsonValue::string("copy")));
      }
    }
    // The first document with problems ends the search, but its own copies have all been checked
    // by then.
    if (!diagnostics.empty()) return CopyProblems{position, std::move(diagnostics)};
  }
  return std::nullopt;
}

std::vector<ProducerLink> collect_producer_links(const CopyContext& context) {
  std::vector<ProducerLink> links;
  for (std::uint64_t position = 0; position < context.entries.size(); ++position) {
    for (const CopyEntry& entry : context.entries[position]) {
      const auto link = context.inputs.find(entry.dataset);
      if (link == context.inputs.end() || !link->second.schema) continue;
      // Copies of one input in documents 1 and 3 give a single link whose copied_in is 1, as the
      // walk follows chain order.
      const bool listed = std::any_of(links.begin(), links.end(), [&entry](const ProducerLink& l) {
        return l.dataset == entry.dataset;
      });
      if (listed) continue;
      links.push_back(ProducerLink{entry.dataset, *link->second.schema, link->second.declared_in,
                                   position, link->second.relative_to_entry});
    }
  }
  return links;
}

std::optional<CopyProblems> check_copied_columns(const CopyContext& context,
                                                 const ProducerOutputs& producers) {
  for (std::uint64_t position = 0; position < context.entries.size(); ++position) {
    std::vector<Diagnostic> diagnostics;
    for (const CopyEntry& entry : context.entries[position]) {
      const auto producer = producers.find(entry.dataset);
      if (producer == producers.end()) continue;
      for (const CopyListedName& listed : entry.columns) {
        const auto& outputs = producer->second.columns;
        const bool known = std::any_of(outputs.begin(), outputs.end(),
                                       [&listed](const ProducerColumn& column) {
                                         return column.name == listed.name;
                                       });
        if (known) continue;
        // For item 2 and listed position 1 the path is columns[2].copy.columns[1], and the
        // identifier joins dataset and name with a dot.
        diagnostics.push_back(
            new_diagnostic_at_path(DiagnosticKind::CopyUnknownColumn,
                                   fmt::format("columns[{}].copy.columns[{}]", entry.position,
                                               listed.position))
                .with("identifier", JsonValue::string(entry.dataset + "." + listed.name)));
      }
    }
    if (!diagnostics.empty()) return CopyProblems{position, std::move(diagnostics)};
  }
  return std::nullopt;
}

}  // namespace quelt
