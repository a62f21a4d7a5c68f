// Dictionary resources: the `dict` arguments of `mapping` operations that
// name a YAML file holding the dictionary instead of writing it inline.
//
// The resources of a specification are found by walking the document along
// its schema; each is named by a resource path built from field names, the
// identities of list members (columns.AGE, rows.baseline) and list positions
// (P[1]). Once the caller has loaded the dictionaries, each path text is
// replaced by its dictionary and the rebuilt document is admitted, keeping
// for every node the node it came from.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/schema/dictionary_resource.h"
#include "core/document/document.h"
#include "core/schema/validation_failure.h"

namespace quelt {

class SchemaBundle;

// The deepest the walk and the rebuild may go.
inline constexpr std::uint32_t kDictionaryResourceDepthLimit = 128;

// A loaded dictionary for one resource (path, text and node equal to the
// resource's).
struct DictionaryReplacement {
  std::string path;
  std::string text;
  std::uint64_t node = 0;
  Document dictionary;
};

// The rebuilt document; origins[i] is the node of the input that node i was
// copied from, or, for the nodes of an inserted dictionary, the `dict` text
// node it replaced.
struct ReplacedDocument {
  Document document;
  std::vector<std::uint64_t> origins;
};

struct DictionaryResourceFailure {
  struct DepthLimit {
    std::uint32_t limit = kDictionaryResourceDepthLimit;
    friend bool operator==(const DepthLimit&, const DepthLimit&) = default;
  };
  // A failure of the conformance test, or a shape the walk cannot follow
  // (reported as an unresolved type name): a root that is not a mapping, a
  // definition declared without `type`, a compound dictionary key or member
  // identity, replacements that do not match the resources.
  struct ValidationFailed {
    ValidationFailure failure;
    friend bool operator==(const ValidationFailed&, const ValidationFailed&) = default;
  };
  struct AdmissionRefused {
    AdmissionFailure failure;
    friend bool operator==(const AdmissionRefused&, const AdmissionRefused&) = default;
  };

  std::variant<DepthLimit, ValidationFailed, AdmissionRefused> reason;
  friend bool operator==(const DictionaryResourceFailure&,
                         const DictionaryResourceFailure&) = default;
};

// The resources of a document of the bundle's class, in walk order.
std::expected<std::vector<DictionaryResource>, DictionaryResourceFailure>
collect_dictionary_resources(const SchemaBundle& bundle, const Document& document);

// Replaces every resource by its loaded dictionary: exactly one replacement
// per resource, matching it in node, path and text.
std::expected<ReplacedDocument, DictionaryResourceFailure> replace_dictionary_resources(
    const SchemaBundle& bundle, const Document& document,
    std::span<const DictionaryReplacement> replacements);

}  // namespace quelt
