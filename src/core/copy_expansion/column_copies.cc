/*
 * Builds definitions for the columns a document copies from other datasets and splices them into
 * that document. Nodes sit in flat vectors and refer to one another by index, so children are
 * appended before their parent and the root comes last. expand_column_copies makes a separate
 * document of definitions and records the listed name behind each; copy_splices counts how many
 * definitions replace each copying item. splice_copied_columns takes these and rebuilds the base
 * document through copy_document_node, with an origins vector parallel to the nodes. Definitions
 * match names and items by position alone, so both steps must keep one entry order.
 */
#include "core/copy_expansion/column_copies.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/document/node_children_copy.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {
namespace {

// Nodes of a generated document, appended children first.
class GeneratedNodes {
 public:
  std::uint64_t add(DocumentNode node) {
    nodes_.push_back(std::move(node));
    // The returned index is what parent nodes store, so nodes are never removed or reordered once
    // added.
    return nodes_.size() - 1;
  }
  std::uint64_t text(std::string value) { return add(DocumentNode::text(std::move(value))); }
  // A mapping of text keys to already added values, in the given order.
  std::uint64_t mapping(const std::vector<std::pair<std::string, std::uint64_t>>& entries) {
    std::vector<MappingEntry> pairs;
    pairs.reserve(entries.size());
    for (const auto& [key, value] : entries) pairs.push_back(MappingEntry{text(key), value});
    return add(DocumentNode::mapping(std::move(pairs)));
  }
  std::vector<DocumentNode> take() && { return std::move(nodes_); }

 private:
  std::vector<DocumentNode> nodes_;
};

const ProducerColumn& producer_column_of(const ProducerOutput& producer, std::string_view name) {
  const auto column = std::find_if(producer.columns.begin(), producer.columns.end(),
                                   [name](const ProducerColumn& c) { return c.name == name; });
  QUELT_CHECK(column != producer.columns.end(), "a copied column is a column of its producer");
  return *column;
}

// The item's own submission supplies at most core, mandatory and role. The remaining fields come
// from the producer's column, so other keys written there have no effect on the result.
std::uint64_t build_copied_submission(GeneratedNodes& nodes, const Document& document,
                                      const CopyEntry& entry, const ProducerOutput& producer,
                                      const ProducerColumn& column) {
  std::vector<std::pair<std::string, std::uint64_t>> fields;
  if (entry.submission) {
    const DocumentNode& own = document.node(*entry.submission);
    for (const char* key : {"core", "mandatory", "role"}) {
      const auto value = find_text_key(document, own, key);
      if (!value) continue;
      const DocumentNode& node = document.node(*value);
      // Text and Bool nodes have no children, so they can be added as they are; a mapping or
      // sequence would carry indexes that belong to the other document.
      if (node.kind() != DocumentNodeKind::Text && node.kind() != DocumentNodeKind::Bool) continue;
      fields.emplace_back(key, nodes.add(node));
    }
  }
  // Date and DateTime columns drop the data type, length, digits and display format even when the
  // producer declares them, but keep the codelist and the origin.
  const bool temporal = column.type == ColumnType::Date || column.type == ColumnType::DateTime;
  if (!temporal) {
    if (column.data_type) fields.emplace_back("data_type", nodes.text(*column.data_type));
    if (column.length) {
      fields.emplace_back("length", nodes.add(DocumentNode::integer(*column.length)));
    }
    if (column.significant_digits) {
      fields.emplace_back("significant_digits",
                          nodes.add(DocumentNode::integer(*column.significant_digits)));
    }
    if (column.display_format) {
      fields.emplace_back("display_format", nodes.text(*column.display_format));
    }
  }
  if (column.codelist) fields.emplace_back("codelist", nodes.text(*column.codelist));
  // The description uses the producer's own dataset name, while the derivation in
  // expand_column_copies uses the input's name. With producer dataset "DM" and column "AGE" it
  // reads "DM.AGE".
  const std::uint64_t origin =
      nodes.mapping({{"type", nodes.text("Predecessor")},
                     {"description", nodes.text(producer.dataset + "." + column.name)}});
  fields.emplace_back("origins", nodes.add(DocumentNode::sequence({origin})));
  return nodes.mapping(fields);
}

}  // namespace

std::expected<ExpandedCopies, AdmissionFailure> expand_column_copies(
    const CopyContext& context, std::uint64_t document_position, const Document& document,
    const ProducerOutputs& producers) {
  QUELT_CHECK_LT(document_position, context.entries.size(), "a chain document of the context");
  GeneratedNodes nodes;
  std::vector<std::uint64_t> definitions;
  std::vector<std::uint64_t> listed_names;
  for (const CopyEntry& entry : context.entries[document_position]) {
    const auto producer = producers.find(entry.dataset);
    QUELT_CHECK(producer != producers.end(), "a copied input has its producer's output");
    for (const CopyListedName& listed : entry.columns) {
      const ProducerColumn& column = producer_column_of(producer->second, listed.name);
      std::vector<std::pair<std::string, std::uint64_t>> fields = {
          {"name", nodes.text(listed.name)},
          {"type", nodes.text(std::string(column_type_word(column.type)))},
          {"label", nodes.text(column.label)},
          {"derivation", nodes.text(entry.dataset + "." + listed.name)},
      };
      const bool listed_for_submission = context.model_declared &&
                                         !context.output_columns.empty() &&
                                         context.output_columns.contains(listed.name);
      if (entry.submission || listed_for_submission) {
        fields.emplace_back("submission", build_copied_submission(nodes, document, entry,
                                                                  producer->second, column));
      }
      // Both vectors grow together, so one index names a definition and the listed name it came
      // from.
      definitions.push_back(nodes.mapping(fields));
      listed_names.push_back(listed.node);
    }
  }
  const std::uint64_t sequence = nodes.add(DocumentNode::sequence(definitions));
  const std::uint64_t root = nodes.mapping({{"columns", sequence}});
  QUELT_ASSIGN_OR_RETURN(Document generated, admit_document(std::move(nodes).take(), root));
  return ExpandedCopies{std::move(generated), std::move(definitions), std::move(listed_names)};
}

std::vector<CopySplice> copy_splices(std::span<const CopyEntry> entries) {
  std::vector<CopySplice> splices;
  splices.reserve(entries.size());
  for (const CopyEntry& entry : entries) {
    // A copy with no text names gives a count of 0, and the splice then drops the item and puts
    // nothing in its place.
    splices.push_back(CopySplice{entry.position, entry.columns.size()});
  }
  return splices;
}

std::expected<std::uint64_t, DocumentCopyFailure> copy_document_node(
    std::vector<DocumentNode>& nodes, std::vector<ChainNodeOrigin>& origins,
    const OriginatedDocument& source, std::uint64_t node,
    const std::optional<ChainNodeOrigin>& override, std::uint64_t depth) {
  // depth counts from the document root at 0, as splice_copied_columns starts at 1 for entries of
  // the root and at 2 for column items. A node at 128 is still copied and its child at 129 fails.
  if (depth > kCopyDepthLimit) return std::unexpected(document_copy_failure::Depth{});
  QUELT_CHECK_LT(node, source.origins.size(), "every node of a chain document has its origin");
  // The recursion appends the children's copies first, and the copy then holds their new indexes.
  // A failure below returns at once and leaves the nodes appended so far in the vectors, so a
  // caller must discard both.
  QUELT_ASSIGN_OR_RETURN(
      DocumentNode copy,
      copy_with_copied_children(source.document.node(node), [&](std::uint64_t child) {
        return copy_document_node(nodes, origins, source, child, override, depth + 1);
      }));
  const ChainNodeOrigin& origin = source.origins[node];
  const bool refers = std::holds_alternative<ReferredNode>(origin);
  // One push to each vector keeps nodes and origins the same length, which makes an origin
  // findable by node index.
  nodes.push_back(std::move(copy));
  origins.push_back(refers && override ? *override : origin);
  return nodes.size() - 1;
}

std::expected<OriginatedDocument, DocumentCopyFailure> splice_copied_columns(
    const OriginatedDocument& document, const OriginatedDocument& generated,
    std::span<const CopySplice> splices, std::span<const std::uint64_t> listed_names) {
  const Document& base = document.document;
  QUELT_CHECK_EQ(document.origins.size(), base.nodes().size(), "one origin per node");
  QUELT_CHECK_EQ(generated.origins.size(), generated.document.nodes().size(),
                 "one origin per generated node");
  const DocumentNode& root = base.root_node();
  if (root.kind() != DocumentNodeKind::Mapping) {
    return std::unexpected(document_copy_failure::Shape{});
  }
  // If the generated root has no columns sequence, definitions stays empty, and the count check
  // below then holds only when no names were listed either.
  std::span<const std::uint64_t> definitions;
  const DocumentNode& generated_root = generated.document.root_node();
  if (generated_root.kind() == DocumentNodeKind::Mapping) {
    if (const auto columns = find_text_key(generated.document, generated_root, "columns")) {
      const DocumentNode& sequence = generated.document.node(*columns);
      if (sequence.kind() == DocumentNodeKind::Sequence) definitions = sequence.items();
    }
  }
  QUELT_CHECK_EQ(definitions.size(), listed_names.size(), "one listed name per definition");

  std::vector<DocumentNode> nodes;
  std::vector<ChainNodeOrigin> origins;
  std::vector<MappingEntry> entries;
  // Runs on across the splices without a reset: with counts 2 and 1, the first item takes
  // definitions 0 and 1 and the second takes 2.
  std::size_t next_definition = 0;
  for (const MappingEntry& entry : root.entries()) {
    QUELT_ASSIGN_OR_RETURN(const std::uint64_t key,
                           copy_document_node(nodes, origins, document, entry.key, {}, 1));
    const DocumentNode& key_node = base.node(entry.key);
    const bool columns_entry =
        key_node.kind() == DocumentNodeKind::Text && key_node.text_value() == "columns";
    if (!columns_entry) {
      QUELT_ASSIGN_OR_RETURN(const std::uint64_t value,
                             copy_document_node(nodes, origins, document, entry.value, {}, 1));
      entries.push_back(MappingEntry{key, value});
      continue;
    }
    const DocumentNode& sequence = base.node(entry.value);
    if (sequence.kind() != DocumentNodeKind::Sequence) {
      return std::unexpected(document_copy_failure::Shape{});
    }
    std::vector<std::uint64_t> items;
    const auto original_items = sequence.items();
    for (std::uint64_t position = 0; position < original_items.size(); ++position) {
      const auto splice = std::find_if(splices.begin(), splices.end(), [position](const CopySplice& s) {
        return s.position == position;
      });
      if (splice == splices.end()) {
        QUELT_ASSIGN_OR_RETURN(
            const std::uint64_t item,
            copy_document_node(nodes, origins, document, original_items[position], {}, 2));
        items.push_back(item);
        continue;
      }
      for (std::uint64_t generated_idx = 0; generated_idx < splice->count; ++generated_idx) {
        QUELT_CHECK_LT(next_definition, definitions.size(), "a generated definition per name");
        // The override is the origin of the listed name, not its node index, since indexes of the
        // old document lose their meaning in the rebuilt one. A generated node with a source
        // position keeps it.
        const std::uint64_t listed = listed_names[next_definition];
        QUELT_CHECK_LT(listed, document.origins.size(), "a listed name of the document");
        QUELT_ASSIGN_OR_RETURN(
            const std::uint64_t item,
            copy_document_node(nodes, origins, generated, definitions[next_definition],
                               document.origins[listed], 2));
        items.push_back(item);
        ++next_definition;
      }
    }
    // The sequence is built anew from the collected items instead of copied, and takes over the
    // origin of the sequence it replaces.
    nodes.push_back(DocumentNode::sequence(std::move(items)));
    origins.push_back(document.origins[entry.value]);
    entries.push_back(MappingEntry{key, nodes.size() - 1});
  }
  nodes.push_back(DocumentNode::mapping(std::move(entries)));
  origins.push_back(document.origins[base.root()]);
  // The index is computed before the move below, because the size of nodes must not be relied on
  // afterwards.
  const std::uint64_t new_root = nodes.size() - 1;
  auto admitted = admit_document(std::move(nodes), new_root);
  if (!admitted) {
    return std::unexpected(document_copy_failure::Admission{std::move(admitted).error()});
  }
  return OriginatedDocument{std::move(*admitted), std::move(origins)};
}

}  // namespace quelt
