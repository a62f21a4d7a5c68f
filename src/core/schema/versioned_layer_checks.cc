// The checks a chain layer adds to validation: its `clear` list and the
// member identities it repeats.

#include <algorithm>
#include <string>
#include <utility>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/document/copy_entry_column_names.h"
#include "core/schema/schema_validator.h"
#include "core/ast/spec_path.h"
#include "core/schema/validation_paths.h"
#include "core/schema/versioned_layer.h"

namespace quelt {

namespace {

// How an identity entered the list; a later declaration with the same name picks its diagnostic
// kind from this.
enum class Occurrence : std::uint8_t { Declared, Copied };

// The identities met in one member list, in the order met.
class SeenIdentities {
 public:
  // The pointer leads into the vector, so it holds only until the next record call; both callers
  // read it before recording anything more.
  const Occurrence* find(std::string_view identity) const {
    for (const auto& [seen, occurrence] : seen_) {
      if (seen == identity) return &occurrence;
    }
    return nullptr;
  }
  // Does not look for duplicates itself: callers call find first, so the first occurrence of a
  // name is the one kept. The view is stored without copying its text, which must outlive this
  // list.
  void record(std::string_view identity, Occurrence occurrence) {
    seen_.emplace_back(identity, occurrence);
  }

 private:
  std::vector<std::pair<std::string_view, Occurrence>> seen_;
};

ValidationFinding repeated_finding(std::string path, DiagnosticKind kind,
                                   std::string_view identity) {
  return new_finding(path, kind, {{"identifier", FindingText{std::string(identity)}}});
}

// A missing list, a list that is not a sequence, and items that are not mappings are passed over
// without a finding. Each call starts with an empty seen list, so a row and an intermediate may
// share an id.
void check_member_list(const Document& document, std::string_view list, std::string_view identity,
                       std::vector<ValidationFinding>& findings) {
  const DocumentNode& root = document.root_node();
  if (root.kind() != DocumentNodeKind::Mapping) return;
  const MappingEntry* entry = find_text_entry(document, root, list);
  if (entry == nullptr) return;
  const DocumentNode& members = document.node(entry->value);
  if (members.kind() != DocumentNodeKind::Sequence) return;
  SeenIdentities seen;
  const auto items = members.items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const DocumentNode& item = document.node(items[i]);
    if (item.kind() != DocumentNodeKind::Mapping) continue;
    // Only entries of "columns" are looked up for "copy"; such an entry contributes the names it
    // copies and its own identity key is not read.
    const MappingEntry* copy =
        list == "columns" ? find_text_entry(document, item, "copy") : nullptr;
    if (copy != nullptr) {
      const auto names = copy_entry_column_names(document, copy->value);
      // The loop ends at the first name that is absent, so names after it are neither checked nor
      // recorded.
      for (std::size_t j = 0; j < names.size() && names[j]; ++j) {
        const std::string_view name = *names[j];
        // A copied name that was met before is a copy duplicate whether the earlier one was
        // declared or copied. With column "a" first and then an entry copying "b" and "a", the
        // finding stands at "columns[1].copy.columns[1]".
        if (seen.find(name) != nullptr) {
          findings.push_back(repeated_finding(std::string(list) + "[" + std::to_string(i) +
                                                  "].copy.columns[" + std::to_string(j) + "]",
                                              DiagnosticKind::CopyDuplicateIdentifier, name));
        } else {
          seen.record(name, Occurrence::Copied);
        }
      }
      continue;
    }
    const MappingEntry* identified = find_text_entry(document, item, identity);
    if (identified == nullptr) continue;
    const DocumentNode& value = document.node(identified->value);
    if (value.kind() != DocumentNodeKind::Text) continue;
    const std::string_view name = value.text_value();
    if (const Occurrence* earlier = seen.find(name)) {
      // This path is built from the member's identity rather than its position, unlike the one for
      // copied names. Declared after declared is a repeated identifier; declared after copied is a
      // copy duplicate.
      findings.push_back(repeated_finding(join_path_key(join_path_key(list, name), identity),
                                          *earlier == Occurrence::Declared
                                              ? DiagnosticKind::SchemaLayerIdentifierRepeated
                                              : DiagnosticKind::CopyDuplicateIdentifier,
                                          name));
    } else {
      seen.record(name, Occurrence::Declared);
    }
  }
}

}  // namespace

ValidationFinding invalid_clear_finding(std::size_t position, std::string_view field) {
  return new_finding("clear[" + std::to_string(position) + "]",
                     DiagnosticKind::SchemaLayerInvalidClear,
                     {{"field", FindingText{std::string(field)}}});
}

// Items that are not text are skipped here, yet they still count towards the position reported for
// later items.
std::vector<ValidationFinding> check_clear_paths(const Document& document, std::uint64_t clear) {
  std::vector<ValidationFinding> findings;
  const DocumentNode& list = document.node(clear);
  if (list.kind() != DocumentNodeKind::Sequence) return findings;
  std::vector<std::vector<std::string>> accepted;
  const auto items = list.items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const DocumentNode& item = document.node(items[i]);
    if (item.kind() != DocumentNodeKind::Text) continue;
    auto keys = parse_spec_path(item.text_value());
    if (!keys) {
      // Without parsed keys there is no last key to name, so the finding carries the whole text.
      findings.push_back(invalid_clear_finding(i, item.text_value()));
      continue;
    }
    QUELT_CHECK(!keys->empty(), "a path names at least one key");
    // Prefixes are tested both ways, so the order of the items does not matter: after `a.b`, both
    // `a.b.c` and `a` are reported.
    const bool overlaps = std::any_of(accepted.begin(), accepted.end(), [&](const auto& earlier) {
      return is_spec_path_prefix(earlier, *keys) || is_spec_path_prefix(*keys, earlier);
    });
    if (overlaps) {
      // A rejected path is not added to the accepted ones, so later items are compared only with
      // paths that were accepted.
      findings.push_back(invalid_clear_finding(i, spec_path_last_key(*keys)));
    } else {
      accepted.push_back(std::move(*keys));
    }
  }
  return findings;
}

std::vector<ValidationFinding> check_repeated_identifiers(const Document& document) {
  std::vector<ValidationFinding> findings;
  check_member_list(document, "columns", "name", findings);
  check_member_list(document, "rows", "id", findings);
  check_member_list(document, "intermediates", "id", findings);
  return findings;
}

}  // namespace quelt
