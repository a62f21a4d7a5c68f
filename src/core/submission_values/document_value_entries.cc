/*
 * Reads value-level entries and their where conditions straight from a document's node tree. Nodes
 * are passed as ids and looked up in the document at each step, from a column through "submission"
 * and "value_level" to the single entries. Decoding is tolerant at the list level and strict below
 * it: a malformed condition discards its whole entry, and the list goes on without it. The column
 * scan builds on the same decoding to ask a caller's test about each submission node and decoded
 * entry.
 */
#include "core/submission_values/document_value_entries.h"

#include "core/ast/specification_kinds.h"
#include "core/document/document.h"
#include "core/submission_origin/submission_vocabulary.h"

namespace quelt {
namespace {

// The value of the first pair of the mapping node under the text key.
std::optional<std::uint64_t> mapping_field_value(const Document& document, std::uint64_t mapping,
                                         std::string_view key) {
  // Any node that is not a mapping counts as lacking the key, so callers can chain lookups without
  // checking kinds themselves.
  const DocumentNode& node = document.node(mapping);
  if (node.kind() != DocumentNodeKind::Mapping) return std::nullopt;
  return find_text_key(document, node, key);
}

}  // namespace

// A missing key or a value_level that is not a sequence gives an empty list, not an error.
std::vector<DocumentValueEntry> document_value_level_entries(const Document& document,
                                                             std::uint64_t column) {
  std::vector<DocumentValueEntry> entries;
  const auto submission = mapping_field_value(document, column, "submission");
  if (!submission) return entries;
  const auto value_level = mapping_field_value(document, *submission, "value_level");
  if (!value_level) return entries;
  const DocumentNode& list = document.node(*value_level);
  if (list.kind() != DocumentNodeKind::Sequence) return entries;
  entries.reserve(list.items().size());
  for (const std::uint64_t item : list.items()) {
    // Entries that fail to decode are skipped, so the result can be shorter than the sequence and
    // its indexes need not match document positions. The node id kept in each entry still
    // identifies its source.
    if (auto entry = decode_document_entry(document, item)) entries.push_back(*std::move(entry));
  }
  return entries;
}

// Stops at the first node the test accepts. Each column's own submission is tried before its
// entries, and without a "columns" sequence the answer is false.
bool any_column_submission_declares(const Document& specification, SubmissionNodeTest declares) {
  const auto columns = mapping_field_value(specification, specification.root(), "columns");
  if (!columns) return false;
  const DocumentNode& list = specification.node(*columns);
  if (list.kind() != DocumentNodeKind::Sequence) return false;
  for (const std::uint64_t column : list.items()) {
    const auto submission = mapping_field_value(specification, column, "submission");
    // The node's kind is not checked here, so the test must cope with a submission that is not a
    // mapping.
    if (submission && declares(specification, *submission)) return true;
    for (const DocumentValueEntry& entry : document_value_level_entries(specification, column)) {
      if (declares(specification, entry.node)) return true;
    }
  }
  return false;
}

// All or nothing: an entry needs a text "id" and a mapping "where", and each pair of that mapping
// must decode. An empty "where" mapping is accepted and yields an entry without conditions.
std::optional<DocumentValueEntry> decode_document_entry(const Document& document,
                                                        std::uint64_t node) {
  const auto id = mapping_field_value(document, node, "id");
  const auto where = mapping_field_value(document, node, "where");
  if (!id || !where) return std::nullopt;
  const DocumentNode& id_node = document.node(*id);
  const DocumentNode& where_node = document.node(*where);
  if (id_node.kind() != DocumentNodeKind::Text || where_node.kind() != DocumentNodeKind::Mapping) {
    return std::nullopt;
  }
  DocumentValueEntry entry;
  entry.id = id_node.text_value();
  entry.node = node;
  entry.conditions.reserve(where_node.entries().size());
  for (const MappingEntry& pair : where_node.entries()) {
    auto condition = decode_where_condition(document, pair);
    if (!condition) return std::nullopt;
    entry.conditions.push_back(*std::move(condition));
  }
  return entry;
}

// Accepts two forms of value: a bare sequence, which leaves the comparator at None, or a mapping
// that may hold "comparator" and "values". A comparator that is not text or not in the vocabulary
// fails the condition.
std::optional<DocumentWhereCondition> decode_where_condition(const Document& document,
                                                             const MappingEntry& pair) {
  const DocumentNode& key = document.node(pair.key);
  if (key.kind() != DocumentNodeKind::Text) return std::nullopt;
  DocumentWhereCondition condition{key.text_value(), {}, WhereComparator::None};
  std::uint64_t values = pair.value;
  const DocumentNode& value = document.node(pair.value);
  if (value.kind() == DocumentNodeKind::Mapping) {
    if (const auto comparator = find_text_key(document, value, "comparator")) {
      const DocumentNode& word = document.node(*comparator);
      if (word.kind() != DocumentNodeKind::Text) return std::nullopt;
      const auto member = read_vocabulary<WhereComparator>(word.text_value());
      if (!member) return std::nullopt;
      condition.comparator = *member;
    }
    // For {comparator: X, values: [A, B]} this moves on to the inner sequence. Without "values"
    // the id still names the mapping itself, which the sequence test below turns into a condition
    // with no values.
    if (const auto listed = find_text_key(document, value, "values")) values = *listed;
  }
  const DocumentNode& values_node = document.node(values);
  // A scalar ends here too, so a decoded condition may have an empty value list.
  if (values_node.kind() != DocumentNodeKind::Sequence) return condition;
  condition.values.reserve(values_node.items().size());
  for (const std::uint64_t item : values_node.items()) {
    const DocumentNode& text = document.node(item);
    // One empty or non-text item rejects the whole condition, and through it the entry, instead of
    // shortening the list. Duplicates are kept in document order.
    if (text.kind() != DocumentNodeKind::Text || text.text_value().empty()) return std::nullopt;
    condition.values.push_back(text.text_value());
  }
  return condition;
}

}  // namespace quelt
