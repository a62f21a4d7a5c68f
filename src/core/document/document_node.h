// One node of a document tree read from YAML (or built by a rewriting pass).
//
// A document is a flat vector of nodes in which every collection names its
// children by index. Integers keep their canonical decimal text: readers that
// need a machine number convert it themselves, so a thirty-digit integer in a
// specification travels through the engine unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quelt {

// The kind codes are fixed; every reader of documents relies on them.
enum class DocumentNodeKind : std::uint8_t {
  Null = 0,
  Bool = 1,
  Integer = 2,
  Float = 3,
  Text = 4,
  Sequence = 5,
  Mapping = 6,
};

// One (key, value) pair of a mapping, both node indices.
struct MappingEntry {
  std::uint64_t key = 0;
  std::uint64_t value = 0;
  friend bool operator==(const MappingEntry&, const MappingEntry&) = default;
};

// The special members and the factories are defined out of line, so that a
// translation unit that builds, copies or moves nodes does not instantiate
// them over every payload.
class DocumentNode {
 public:
  static DocumentNode null();
  static DocumentNode boolean(bool value);
  // The text is taken as given; admission checks that it is canonical.
  static DocumentNode integer(std::string decimal_text);
  static DocumentNode floating(double value);
  static DocumentNode text(std::string utf8);
  static DocumentNode sequence(std::vector<std::uint64_t> items);
  static DocumentNode mapping(std::vector<MappingEntry> entries);

  DocumentNode(const DocumentNode&);
  DocumentNode(DocumentNode&&) noexcept;
  DocumentNode& operator=(const DocumentNode&);
  DocumentNode& operator=(DocumentNode&&) noexcept;
  ~DocumentNode();

  DocumentNodeKind kind() const noexcept { return kind_; }
  bool is_collection() const noexcept {
    return kind_ == DocumentNodeKind::Sequence || kind_ == DocumentNodeKind::Mapping;
  }

  // Each accessor requires the matching kind (an internal error otherwise).
  bool bool_value() const;
  std::string_view integer_text() const;
  double float_value() const;
  std::string_view text_value() const;
  std::span<const std::uint64_t> items() const;
  std::span<const MappingEntry> entries() const;

 private:
  using Payload = std::variant<std::monostate, bool, double, std::string,
                               std::vector<std::uint64_t>, std::vector<MappingEntry>>;
  DocumentNode(DocumentNodeKind kind, Payload payload);

  DocumentNodeKind kind_;
  Payload payload_;
};

// The name messages use for the kind of a value: "null", "bool", "int",
// "float", "str", "sequence", "mapping".
std::string_view document_node_kind_name(DocumentNodeKind kind);

}  // namespace quelt
