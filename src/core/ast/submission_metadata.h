// The governed metadata a Define-XML document is generated from, as a
// specification writes it for its columns, value-level entries and dataset:
// provenance, methods, comments, document references and free annotations.
// Texts are kept exactly as written; their meaning is judged by the checks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/ast/literal_slot.h"
#include "core/ast/located_path.h"

namespace quelt {

struct PageReference {
  LocatedText type{};  // "PhysicalRef" or "NamedDestination" as the schema admits
  LocatedText refs{};
  std::optional<LocatedText> title{};
  LocatedPath location{};  // the `pages` key
  friend bool operator==(const PageReference&, const PageReference&) = default;
};

struct DocumentReference {
  LocatedText document{};  // the supporting document's identifier
  std::optional<PageReference> pages{};
  LocatedPath location{};  // the list position under `documents`
  friend bool operator==(const DocumentReference&, const DocumentReference&) = default;
};

struct SubmissionComment {
  LocatedText text{};
  std::vector<DocumentReference> documents{};
  LocatedPath location{};  // the `comment` key
  friend bool operator==(const SubmissionComment&, const SubmissionComment&) = default;
};

struct FormalExpression {
  LocatedText context{};
  LocatedText code{};
  LocatedPath location{};  // the `expression` key
  friend bool operator==(const FormalExpression&, const FormalExpression&) = default;
};

struct MethodDeclaration {
  LocatedText description{};
  std::vector<DocumentReference> documents{};
  std::optional<LocatedText> name{};
  std::optional<LocatedText> type{};
  std::optional<FormalExpression> expression{};
  LocatedPath location{};  // the `method` key
  friend bool operator==(const MethodDeclaration&, const MethodDeclaration&) = default;
};

struct OriginDeclaration {
  LocatedText type{};
  std::optional<LocatedText> source{};
  std::optional<LocatedText> description{};
  std::vector<DocumentReference> documents{};
  LocatedPath location{};  // the list position under `origins`
  friend bool operator==(const OriginDeclaration&, const OriginDeclaration&) = default;
};

// The metadata of a column's `submission` mapping or of one value-level
// entry.
struct ColumnSubmissionMetadata {
  std::vector<OriginDeclaration> origins{};
  std::optional<MethodDeclaration> method{};
  std::optional<LocatedText> core{};
  std::optional<bool> mandatory{};
  std::optional<LocatedText> role{};
  std::optional<LocatedText> data_type{};
  LocatedScalar length{};
  LocatedScalar significant_digits{};
  std::optional<LocatedText> display_format{};
  std::optional<LocatedText> codelist{};
  std::optional<bool> inventory_vocabulary{};
  std::optional<SubmissionComment> comment{};
  friend bool operator==(const ColumnSubmissionMetadata&, const ColumnSubmissionMetadata&) =
      default;
};

// One text entry of a `metadata` mapping.
struct MetadataAnnotation {
  std::string key{};
  std::string value{};
  LocatedPath location{};  // the key under `metadata`, at the value
  friend bool operator==(const MetadataAnnotation&, const MetadataAnnotation&) = default;
};

}  // namespace quelt
