// A schema finding: one way a document breaks its schema.
//
// A finding is made while the validator walks a document and names its
// evidence by reference (a node of the document, a constraint of a schema
// definition) rather than by value; the references are resolved into a
// diagnostic's context only once the walk is over (diagnostic_projection.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic_kind_fwd.h"
#include "core/document/document_node.h"

namespace quelt {

// A text.
struct FindingText {
  std::string text;
  friend bool operator==(const FindingText&, const FindingText&) = default;
};
struct FindingBool {
  bool value = false;
  friend bool operator==(const FindingBool&, const FindingBool&) = default;
};
// The kind of a node, shown by its name (document_node_kind_name).
struct FindingNodeKind {
  DocumentNodeKind kind{};
  friend bool operator==(const FindingNodeKind&, const FindingNodeKind&) = default;
};
struct FindingCount {
  std::uint64_t count = 0;
  friend bool operator==(const FindingCount&, const FindingCount&) = default;
};
struct FindingNull {
  friend bool operator==(const FindingNull&, const FindingNull&) = default;
};
// The scalar value of a node of the validated document.
struct FindingNode {
  std::uint64_t node = 0;
  friend bool operator==(const FindingNode&, const FindingNode&) = default;
};
// The constraints of a schema definition, by its index in the bundle's
// definitions: its permitted values, its pattern text, its minimum length,
// its size.
struct FindingPermittedValues {
  std::uint32_t definition = 0;
  friend bool operator==(const FindingPermittedValues&, const FindingPermittedValues&) = default;
};
struct FindingPattern {
  std::uint32_t definition = 0;
  friend bool operator==(const FindingPattern&, const FindingPattern&) = default;
};
struct FindingMinimumLength {
  std::uint32_t definition = 0;
  friend bool operator==(const FindingMinimumLength&, const FindingMinimumLength&) = default;
};
struct FindingSize {
  std::uint32_t definition = 0;
  friend bool operator==(const FindingSize&, const FindingSize&) = default;
};
struct FindingTextList {
  std::vector<std::string> texts;
  friend bool operator==(const FindingTextList&, const FindingTextList&) = default;
};

// A context value of a finding. The variant index is the value's fixed code
// (0 Text … 10 TextList).
//
// The special members and the comparison are defined out of line, so that a
// translation unit that copies or compares values does not instantiate them
// over every alternative.
struct FindingValue : std::variant<FindingText, FindingBool, FindingNodeKind, FindingCount,
                                   FindingNull, FindingNode, FindingPermittedValues, FindingPattern,
                                   FindingMinimumLength, FindingSize, FindingTextList> {
  using variant::variant;
  using variant::operator=;
  FindingValue();
  FindingValue(const FindingValue&);
  FindingValue(FindingValue&&) noexcept;
  FindingValue& operator=(const FindingValue&);
  FindingValue& operator=(FindingValue&&) noexcept;
  ~FindingValue();
  friend bool operator==(const FindingValue&, const FindingValue&);
};

// One named context value; the names are fixed words per finding kind.
struct FindingContextEntry {
  std::string key;
  FindingValue value;
  friend bool operator==(const FindingContextEntry&, const FindingContextEntry&) = default;
};

struct ValidationFinding {
  // Where the finding applies; "$" for the document's root.
  std::string path;
  DiagnosticKind kind{};
  // In the order the finding kind fixes.
  std::vector<FindingContextEntry> context;
  friend bool operator==(const ValidationFinding&, const ValidationFinding&) = default;
};

// A named text that a caller adds to every finding's context (the member
// file, the project path).
struct NamedText {
  std::string name;
  std::string text;
  friend bool operator==(const NamedText&, const NamedText&) = default;
};

}  // namespace quelt
