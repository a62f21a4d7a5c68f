/*
 * Matches the inputs of a specification that declare a `schema` against the producer links handed
 * in, and returns one accepted column schema per linked input. check_schema_links first collects
 * the linked inputs from the document tree, then refuses redundant `types`, then resolves each
 * linked input to its one producer and reads that producer's column metadata. Problems a user can
 * correct are gathered as diagnostics and returned together, while refusals, exceeded limits and
 * unreadable producers end the check at once. Names are held as views into the document and the
 * links, so both must stay alive during the call.
 */
#include "core/producer_contract/schema_links.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/document/document.h"
#include "core/producer_contract/producer_schema_read.h"

namespace quelt {
namespace {

// Borrows from the document: the name views the key's text and the pointer refers to the
// declaration node, so neither may outlive the document.
struct LinkedInput {
  std::string_view name;
  const DocumentNode* declaration = nullptr;
};

ProducerContractError refusal() { return SpecError(spec_refusal()); }

// Moves the diagnostics one by one into findings, which keeps the order in which they were found.
ProducerContractError findings_of(std::vector<Diagnostic> diagnostics) {
  contract_error::Findings findings;
  for (Diagnostic& diagnostic : diagnostics) {
    findings.findings.emplace_back(preflight_finding::Reported{std::move(diagnostic)});
  }
  return findings;
}

ProducerContractError limit(std::string resource, std::uint64_t limit, std::uint64_t actual) {
  return SpecError(LimitError{std::move(resource), limit, actual, std::nullopt});
}

// An input whose mapping holds a non-null `schema`.
bool is_linked(const Document& document, const DocumentNode& declaration) {
  // A declaration that is not a mapping counts as unlinked and is passed over here, not refused.
  if (declaration.kind() != DocumentNodeKind::Mapping) return false;
  const std::optional<std::uint64_t> schema = find_text_key(document, declaration, "schema");
  return schema && document.node(*schema).kind() != DocumentNodeKind::Null;
}

std::expected<std::vector<LinkedInput>, ProducerContractError> linked_inputs(
    const Document& document, const DocumentNode& inputs) {
  std::vector<LinkedInput> linked;
  for (const MappingEntry& entry : inputs.entries()) {
    const DocumentNode& value = document.node(entry.value);
    // This test comes before the key check, so a key that is not text is refused just when its
    // value is linked. Unlinked inputs with such keys pass through this stage.
    if (!is_linked(document, value)) continue;
    const DocumentNode& key = document.node(entry.key);
    if (key.kind() != DocumentNodeKind::Text) return std::unexpected(refusal());
    linked.push_back(LinkedInput{key.text_value(), &value});
  }
  return linked;
}

// ProducerRedundantSourceType for every `types` entry of a linked input.
std::expected<std::vector<Diagnostic>, ProducerContractError> redundant_types(
    const Document& document, std::span<const LinkedInput> linked) {
  std::vector<Diagnostic> diagnostics;
  for (const LinkedInput& input : linked) {
    const std::optional<std::uint64_t> types = find_text_key(document, *input.declaration, "types");
    if (!types) continue;
    const DocumentNode& value = document.node(*types);
    // A null or empty `types` has no entry to name, yet is still redundant beside a link, so it
    // yields one diagnostic with blank field and type. A mapping of two entries yields two
    // diagnostics, one per field.
    if (value.kind() == DocumentNodeKind::Null ||
        (value.kind() == DocumentNodeKind::Mapping && value.entries().empty())) {
      diagnostics.push_back(redundant_source_type_diagnostic(input.name, "", ""));
      continue;
    }
    if (value.kind() != DocumentNodeKind::Mapping) return std::unexpected(refusal());
    // The size is checked before the loop, so an oversized mapping produces a limit error and no
    // diagnostics; a size equal to the limit passes.
    if (value.entries().size() > kProducerColumnLimit) {
      return std::unexpected(limit("columns", kProducerColumnLimit, value.entries().size()));
    }
    for (const MappingEntry& entry : value.entries()) {
      const DocumentNode& field = document.node(entry.key);
      const DocumentNode& type = document.node(entry.value);
      if (field.kind() != DocumentNodeKind::Text || type.kind() != DocumentNodeKind::Text) {
        return std::unexpected(refusal());
      }
      diagnostics.push_back(
          redundant_source_type_diagnostic(input.name, field.text_value(), type.text_value()));
    }
  }
  return diagnostics;
}

}  // namespace

std::expected<std::vector<LinkedInputSchema>, ProducerContractError> check_schema_links(
    const Document& document, const contract::ProducerLinks& links) {
  // With the limit at 16, a list of 16 links goes on and one of 17 is refused, before the document
  // is looked at.
  if (links.links.size() > kProducerLinkLimit) {
    return std::unexpected(limit("inputs", kProducerLinkLimit, links.links.size()));
  }
  const DocumentNode& root = document.root_node();
  const std::optional<std::uint64_t> input = root.kind() == DocumentNodeKind::Mapping
                                                 ? find_text_key(document, root, "input")
                                                 : std::nullopt;
  if (!input || document.node(*input).kind() != DocumentNodeKind::Mapping) {
    return std::unexpected(refusal());
  }
  const DocumentNode& inputs = document.node(*input);
  if (inputs.entries().size() > kProducerLinkLimit) {
    return std::unexpected(limit("inputs", kProducerLinkLimit, inputs.entries().size()));
  }
  auto linked = linked_inputs(document, inputs);
  if (!linked) return std::unexpected(std::move(linked).error());
  auto redundant = redundant_types(document, *linked);
  if (!redundant) return std::unexpected(std::move(redundant).error());
  if (!redundant->empty()) return std::unexpected(findings_of(*std::move(redundant)));

  std::vector<Diagnostic> diagnostics;
  // Runs parallel to `accepted`: identities[i] is the producer that accepted[i] came from, so the
  // two lists must grow together.
  std::vector<std::string_view> identities;
  std::vector<LinkedInputSchema> accepted;
  for (const LinkedInput& linked_input : *linked) {
    const contract::ProducerLink* link = nullptr;
    std::size_t offered = 0;
    for (const contract::ProducerLink& candidate : links.links) {
      if (candidate.dataset != linked_input.name) continue;
      // Keeps the first match but goes on counting. No match leaves offered at 0 and reports
      // missing_metadata; two matches leave it at 2 and report duplicate_metadata, and `link` is
      // then not used.
      if (offered++ == 0) link = &candidate;
    }
    if (offered != 1) {
      diagnostics.push_back(producer_schema_link_diagnostic(
          linked_input.name, offered == 0 ? "missing_metadata" : "duplicate_metadata"));
      continue;
    }
    // Blank identities are refused before the comparison below, since two blank ones would compare
    // equal and be reported as a self reference.
    if (links.specification.empty() || link->producer.empty()) return std::unexpected(refusal());
    if (link->producer == links.specification) {
      diagnostics.push_back(producer_schema_link_diagnostic(linked_input.name, "self_reference"));
      continue;
    }
    // Tested after the self reference, so a link back to the specification gets its diagnostic
    // even when it carries no document.
    if (link->document == nullptr) return std::unexpected(refusal());
    auto schema = read_column_metadata(*link->document);
    if (!schema) {
      // Declaration faults are added to the other diagnostics and the loop moves to the next
      // input. The two failures handled after this return at once and drop the diagnostics
      // gathered so far.
      if (const auto* faults = std::get_if<column_metadata_failure::Faults>(&schema.error())) {
        for (const ProducerSchemaFault& fault : faults->faults) {
          diagnostics.push_back(producer_schema_declaration_diagnostic(linked_input.name, fault));
        }
        continue;
      }
      if (const auto* exceeded = std::get_if<LimitExceeded>(&schema.error())) {
        // An excess whose actual size is not known is reported with 0 as the actual value.
        return std::unexpected(
            limit(exceeded->resource, exceeded->limit, exceeded->actual.value_or(0)));
      }
      // A contract that cannot be read fails the build at once, with a
      // diagnostic saying which entry of the producer could not be read.
      return std::unexpected(findings_of({producer_unreadable_diagnostic(
          linked_input.name, std::get<column_metadata_failure::Unreadable>(schema.error()))}));
    }
    if (schema->columns.size() > kProducerColumnLimit) {
      return std::unexpected(limit("columns", kProducerColumnLimit, schema->columns.size()));
    }
    bool contradicts = false;
    for (std::size_t accepted_idx = 0; accepted_idx < identities.size(); ++accepted_idx) {
      if (identities[accepted_idx] != link->producer) continue;
      // Comparing with the first entry of the same producer is enough: a contradicting schema is
      // never accepted, so all accepted entries of one producer are equal. Two inputs may share a
      // producer, and each then gets its own accepted entry.
      contradicts = *accepted[accepted_idx].schema != *schema;
      break;
    }
    if (contradicts) {
      diagnostics.push_back(
          producer_schema_link_diagnostic(linked_input.name, "contradictory_metadata"));
      continue;
    }
    identities.push_back(link->producer);
    accepted.push_back(LinkedInputSchema{std::string(linked_input.name), *std::move(schema)});
  }
  // The opposite direction: a link whose dataset is no linked input is reported too. That includes
  // an input that exists but has no `schema`.
  for (const contract::ProducerLink& link : links.links) {
    const bool declared =
        std::any_of(linked->begin(), linked->end(),
                    [&](const LinkedInput& input) { return input.name == link.dataset; });
    if (!declared)
      diagnostics.push_back(producer_schema_link_diagnostic(link.dataset, "undeclared_metadata"));
  }
  // One diagnostic is enough to discard all accepted schemas; the caller gets either the full list
  // or the findings.
  if (!diagnostics.empty()) return std::unexpected(findings_of(std::move(diagnostics)));
  return accepted;
}

}  // namespace quelt
