/*
 * Builds document nodes and hands out their payloads. Each factory pairs a kind with the payload
 * type that belongs to it, and the accessors rely on that pairing: they check the kind, then read
 * the matching alternative of the variant. Texts and child lists are handed out as views into the
 * node, not as copies.
 */
#include "core/document/document_node.h"

#include <utility>

#include "core/internal_error.h"

namespace quelt {

DocumentNode DocumentNode::null() { return DocumentNode(DocumentNodeKind::Null, std::monostate{}); }
DocumentNode DocumentNode::boolean(bool value) {
  return DocumentNode(DocumentNodeKind::Bool, value);
}
DocumentNode DocumentNode::integer(std::string decimal_text) {
  return DocumentNode(DocumentNodeKind::Integer, std::move(decimal_text));
}
DocumentNode DocumentNode::floating(double value) {
  return DocumentNode(DocumentNodeKind::Float, value);
}
DocumentNode DocumentNode::text(std::string utf8) {
  return DocumentNode(DocumentNodeKind::Text, std::move(utf8));
}
DocumentNode DocumentNode::sequence(std::vector<std::uint64_t> items) {
  return DocumentNode(DocumentNodeKind::Sequence, std::move(items));
}
DocumentNode DocumentNode::mapping(std::vector<MappingEntry> entries) {
  return DocumentNode(DocumentNodeKind::Mapping, std::move(entries));
}

// Does not check that kind and payload fit together; the factories see to that. The kind is stored
// apart because Integer and Text both hold a std::string, so the variant alone could not tell them
// apart.
DocumentNode::DocumentNode(DocumentNodeKind kind, Payload payload)
    : kind_(kind), payload_(std::move(payload)) {}
DocumentNode::DocumentNode(const DocumentNode&) = default;
// A moved-from node keeps its kind, so the accessors' checks still pass on it although its payload
// has been moved away.
DocumentNode::DocumentNode(DocumentNode&&) noexcept = default;
DocumentNode& DocumentNode::operator=(const DocumentNode&) = default;
DocumentNode& DocumentNode::operator=(DocumentNode&&) noexcept = default;
DocumentNode::~DocumentNode() = default;

bool DocumentNode::bool_value() const {
  QUELT_CHECK(kind_ == DocumentNodeKind::Bool, "document node is a bool");
  return std::get<bool>(payload_);
}

// The view points into this node's string and ends with the node or with an assignment to it.
std::string_view DocumentNode::integer_text() const {
  QUELT_CHECK(kind_ == DocumentNodeKind::Integer, "document node is an integer");
  return std::get<std::string>(payload_);
}

double DocumentNode::float_value() const {
  QUELT_CHECK(kind_ == DocumentNodeKind::Float, "document node is a float");
  return std::get<double>(payload_);
}

std::string_view DocumentNode::text_value() const {
  QUELT_CHECK(kind_ == DocumentNodeKind::Text, "document node is a text");
  return std::get<std::string>(payload_);
}

// The indices refer to the node vector of the document that holds this node. Nothing here checks
// their range.
std::span<const std::uint64_t> DocumentNode::items() const {
  QUELT_CHECK(kind_ == DocumentNodeKind::Sequence, "document node is a sequence");
  return std::get<std::vector<std::uint64_t>>(payload_);
}

std::span<const MappingEntry> DocumentNode::entries() const {
  QUELT_CHECK(kind_ == DocumentNodeKind::Mapping, "document node is a mapping");
  return std::get<std::vector<MappingEntry>>(payload_);
}

// These words reach diagnostics, so changing one changes what users read.
std::string_view document_node_kind_name(DocumentNodeKind kind) {
  switch (kind) {
    case DocumentNodeKind::Null:
      return "null";
    case DocumentNodeKind::Bool:
      return "bool";
    case DocumentNodeKind::Integer:
      return "int";
    case DocumentNodeKind::Float:
      return "float";
    case DocumentNodeKind::Text:
      return "str";
    case DocumentNodeKind::Sequence:
      return "sequence";
    case DocumentNodeKind::Mapping:
      return "mapping";
  }
  internal_error("a document node kind is one of seven");
}

}  // namespace quelt
