/*
 * Reads a producer's output columns straight from its document tree and turns failures into
 * diagnostics. `read_column_metadata` first checks the shape of the root entries, then takes the
 * output list in order and joins each name to its one declaration. A document of the wrong shape
 * or over a limit stops the read at once, while faults in single columns are collected so they can
 * be reported together. The diagnostic builders at the end are separate from the read: they add
 * the name of the linking input, which the read does not know.
 */
#include "core/producer_contract/producer_schema_read.h"

#include <optional>
#include <utility>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/document/document.h"
#include "core/json/json_value.h"
#include "core/value/column_type_name.h"
#include "core/value/utf8_code_point.h"

namespace quelt {
namespace {

// The code points of the Unicode White_Space property.
bool is_white_space(std::uint32_t code_point) {
  return (code_point >= 0x09 && code_point <= 0x0D) || code_point == 0x20 || code_point == 0x85 ||
         code_point == 0xA0 || code_point == 0x1680 ||
         (code_point >= 0x2000 && code_point <= 0x200A) || code_point == 0x2028 ||
         code_point == 0x2029 || code_point == 0x202F || code_point == 0x205F ||
         code_point == 0x3000;
}

bool is_blank(std::string_view text) {
  // Empty text counts as blank. A byte sequence that does not decode ends the scan as not blank,
  // and the loop relies on `next_utf8_code_point` moving `position` forward.
  std::size_t position = 0;
  while (position < text.size()) {
    const std::optional<std::uint32_t> code_point = next_utf8_code_point(text, position);
    if (!code_point || !is_white_space(*code_point)) return false;
  }
  return true;
}

const DocumentNode* value_of(const Document& document, const DocumentNode& mapping,
                             std::string_view key) {
  const std::optional<std::uint64_t> value = find_text_key(document, mapping, key);
  // The pointer borrows from the document. A missing key gives null, which `is_kind` accepts, so
  // callers test presence and kind in one step.
  return value ? &document.node(*value) : nullptr;
}

bool is_kind(const DocumentNode* node, DocumentNodeKind kind) {
  return node != nullptr && node->kind() == kind;
}

// A text value as written, an integer as its canonical decimal text;
// anything else counts as absent.
std::optional<std::string> text_or_integer(const DocumentNode* node) {
  // A length written as the text "8" or as the integer 8 gives the same string.
  if (is_kind(node, DocumentNodeKind::Text)) return std::string(node->text_value());
  if (is_kind(node, DocumentNodeKind::Integer)) return std::string(node->integer_text());
  return std::nullopt;
}

// The `max` of the first `max_length` verification, for a str column
// whose submission metadata gives no length.
std::optional<std::string> verified_max_length(const Document& document,
                                               const DocumentNode& declaration) {
  const DocumentNode* verifications = value_of(document, declaration, "verifications");
  if (!is_kind(verifications, DocumentNodeKind::Sequence)) return std::nullopt;
  for (const std::uint64_t item : verifications->items()) {
    const DocumentNode& entry = document.node(item);
    // An entry that does not fit is passed over, not treated as an error. If the first
    // `max_length` has its `max` as text and the second has the integer 40, the result is "40".
    if (entry.kind() != DocumentNodeKind::Mapping) continue;
    const DocumentNode* max_length = value_of(document, entry, "max_length");
    if (!is_kind(max_length, DocumentNodeKind::Mapping)) continue;
    const DocumentNode* max = value_of(document, *max_length, "max");
    if (is_kind(max, DocumentNodeKind::Integer)) return std::string(max->integer_text());
  }
  return std::nullopt;
}

void read_submission_metadata(const Document& document, const DocumentNode& declaration,
                              ProducerColumn& column) {
  const DocumentNode* submission = value_of(document, declaration, "submission");
  if (is_kind(submission, DocumentNodeKind::Mapping)) {
    column.data_type = text_or_integer(value_of(document, *submission, "data_type"));
    column.length = text_or_integer(value_of(document, *submission, "length"));
    column.significant_digits =
        text_or_integer(value_of(document, *submission, "significant_digits"));
    column.display_format = text_or_integer(value_of(document, *submission, "display_format"));
    column.codelist = text_or_integer(value_of(document, *submission, "codelist"));
  }
  // This also runs when there is no `submission` mapping at all. A length given there wins over
  // the verification. `column.type` must be set before the call, or the test would look at a
  // default type.
  if (!column.length && column.type == ColumnType::Str) {
    column.length = verified_max_length(document, declaration);
  }
}

std::string position_path(std::string_view list, std::uint64_t position) {
  // Positions count from zero: the third entry of `columns` is `columns[2]`.
  return std::string(list) + "[" + std::to_string(position) + "]";
}

// The declarations of the root `columns` named `name`; an entry without a
// text `name` (a `copy` entry among them) makes the contract unreadable.
std::expected<std::vector<std::uint64_t>, column_metadata_failure::Unreadable> declarations_named(
    const Document& document, const DocumentNode& declarations, std::string_view name) {
  // Holds node ids, not list positions, so the caller can pass them to `document.node` directly.
  std::vector<std::uint64_t> found;
  const auto items = declarations.items();
  // The scan does not stop at a match, because the caller needs the full count to tell one
  // declaration from several. As a result, an entry without a text name fails the lookup even when
  // it stands after the match.
  for (std::uint64_t item_idx = 0; item_idx < items.size(); ++item_idx) {
    const DocumentNode& entry = document.node(items[item_idx]);
    const DocumentNode* entry_name =
        entry.kind() == DocumentNodeKind::Mapping ? value_of(document, entry, "name") : nullptr;
    if (!is_kind(entry_name, DocumentNodeKind::Text)) {
      return std::unexpected(
          column_metadata_failure::Unreadable{position_path("columns", item_idx), "no text name"});
    }
    if (entry_name->text_value() == name) found.push_back(items[item_idx]);
  }
  return found;
}

}  // namespace

std::expected<ProducerSchema, ColumnMetadataFailure> read_column_metadata(
    const Document& document) {
  const DocumentNode& root = document.root_node();
  if (root.kind() != DocumentNodeKind::Mapping) {
    return std::unexpected(column_metadata_failure::Unreadable{"", "not a mapping"});
  }
  const DocumentNode* domain = value_of(document, root, "domain");
  if (!is_kind(domain, DocumentNodeKind::Text)) {
    return std::unexpected(column_metadata_failure::Unreadable{"domain", "not text"});
  }
  const DocumentNode* declarations = value_of(document, root, "columns");
  if (!is_kind(declarations, DocumentNodeKind::Sequence)) {
    return std::unexpected(column_metadata_failure::Unreadable{"columns", "not a list"});
  }
  const DocumentNode* output = value_of(document, root, "output");
  // An `output` with no entries is refused here, before its `columns` are looked up.
  if (!is_kind(output, DocumentNodeKind::Mapping) || output->entries().empty()) {
    return std::unexpected(
        column_metadata_failure::Unreadable{"output", "not a mapping with entries"});
  }
  const DocumentNode* output_columns = value_of(document, *output, "columns");
  if (!is_kind(output_columns, DocumentNodeKind::Sequence)) {
    return std::unexpected(column_metadata_failure::Unreadable{"output.columns", "not a list"});
  }
  // Both sizes are checked before the loop, which compares each output with the earlier ones and
  // scans all declarations for it. The limits bound that quadratic work. Either excess is reported
  // under "columns".
  if (declarations->items().size() > kProducerColumnLimit) {
    return std::unexpected(
        LimitExceeded{"columns", kProducerColumnLimit, declarations->items().size()});
  }
  const auto outputs = output_columns->items();
  if (outputs.size() > kProducerColumnLimit) {
    return std::unexpected(LimitExceeded{"columns", kProducerColumnLimit, outputs.size()});
  }
  if (outputs.empty()) {
    // An empty list is well formed but offers nothing to copy, so it counts as a fault of the
    // contract, not as an unreadable document.
    return std::unexpected(column_metadata_failure::Faults{{producer_schema_fault::Empty{}}});
  }

  ProducerSchema schema;
  schema.domain = std::string(domain->text_value());
  std::vector<ProducerSchemaFault> faults;
  for (std::uint64_t output_idx = 0; output_idx < outputs.size(); ++output_idx) {
    const DocumentNode& entry = document.node(outputs[output_idx]);
    if (entry.kind() != DocumentNodeKind::Text) {
      // Returning here, or at the other Unreadable exits in the loop, drops the faults collected
      // so far.
      return std::unexpected(column_metadata_failure::Unreadable{
          position_path("output.columns", output_idx), "not text"});
    }
    const std::string field(entry.text_value());
    bool repeated = false;
    // The search goes through the output list, not the columns already accepted, so a name whose
    // first use had a fault still counts as used. For A, B, A, A the positions 2 and 3 are both
    // reported as duplicates.
    for (std::uint64_t earlier_idx = 0; earlier_idx < output_idx && !repeated; ++earlier_idx) {
      const DocumentNode& earlier = document.node(outputs[earlier_idx]);
      repeated = earlier.kind() == DocumentNodeKind::Text && earlier.text_value() == field;
    }
    if (repeated) {
      faults.emplace_back(producer_schema_fault::Duplicate{field, output_idx});
      continue;
    }
    auto named = declarations_named(document, *declarations, field);
    if (!named) return std::unexpected(std::move(named).error());
    // Zero means the output name has no declaration, two or more that it is ambiguous. The count
    // goes into the fault so that the diagnostic can tell these apart.
    if (named->size() != 1) {
      faults.emplace_back(producer_schema_fault::Declarations{field, output_idx, named->size()});
      continue;
    }
    const DocumentNode& declaration = document.node(named->front());
    const DocumentNode* label = value_of(document, declaration, "label");
    // A missing label, one that is not text and a blank one all give the same fault. The
    // `continue` also skips the type check, so a bad type in the same declaration goes unreported.
    if (!is_kind(label, DocumentNodeKind::Text) || is_blank(label->text_value())) {
      faults.emplace_back(producer_schema_fault::Label{field});
      continue;
    }
    const DocumentNode* type = value_of(document, declaration, "type");
    const std::optional<ColumnType> column_type = is_kind(type, DocumentNodeKind::Text)
                                                      ? parse_scalar_type_name(type->text_value())
                                                      : std::nullopt;
    // Unlike a label fault, a type that names no column type ends the whole read.
    if (!column_type) {
      return std::unexpected(
          column_metadata_failure::Unreadable{"columns." + field + ".type", "no column type"});
    }
    ProducerColumn column;
    column.name = field;
    column.label = std::string(label->text_value());
    column.type = *column_type;
    // Has to follow the type assignment, because the length fallback applies to str columns only.
    read_submission_metadata(document, declaration, column);
    schema.columns.push_back(std::move(column));
  }
  // One faulty column withholds the whole schema, so a caller never gets a partial column list.
  if (!faults.empty()) {
    return std::unexpected(column_metadata_failure::Faults{std::move(faults)});
  }
  return schema;
}

namespace {

std::string schema_path(std::string_view dataset) {
  return "input." + std::string(dataset) + ".schema";
}

Diagnostic contract_diagnostic(std::string_view dataset, std::string path) {
  Diagnostic diagnostic =
      new_diagnostic_at_path(DiagnosticKind::ProducerInvalidContract, std::move(path));
  // Each diagnostic built on this helper carries the input's name under "dataset"; the callers add
  // what is particular to the case.
  diagnostic.with("dataset", json_string_value(dataset));
  return diagnostic;
}

// Visitor with one overload per kind of fault. `std::visit` needs a match for every alternative,
// so a new kind of fault does not compile until it has an overload here.
struct FaultDiagnostic {
  std::string_view dataset;

  std::string output_position(std::uint64_t position) const {
    // For dataset `ae` and position 2 this gives `input.ae.schema.output.columns[2]`. The position
    // counts in the producer's output list.
    return schema_path(dataset) + ".output.columns[" + std::to_string(position) + "]";
  }
  Diagnostic operator()(const producer_schema_fault::Empty&) const {
    Diagnostic diagnostic = contract_diagnostic(dataset, schema_path(dataset) + ".output.columns");
    diagnostic.with("reason", json_string_value("empty"));
    return diagnostic;
  }
  Diagnostic operator()(const producer_schema_fault::Duplicate& fault) const {
    Diagnostic diagnostic = contract_diagnostic(dataset, output_position(fault.position));
    diagnostic.with("field", json_string_value(fault.field))
        .with("reason", json_string_value("duplicate"));
    return diagnostic;
  }
  Diagnostic operator()(const producer_schema_fault::Declarations& fault) const {
    Diagnostic diagnostic = contract_diagnostic(dataset, output_position(fault.position));
    // Carries the number of declarations found where the other overloads carry a "reason".
    diagnostic.with("field", json_string_value(fault.field))
        .with("declarations", JsonValue::number(Number::from_uint(fault.count)));
    return diagnostic;
  }
  Diagnostic operator()(const producer_schema_fault::Label& fault) const {
    // The path goes by column name, as a label belongs to the declaration and the fault holds no
    // output position.
    Diagnostic diagnostic =
        contract_diagnostic(dataset, schema_path(dataset) + ".columns." + fault.field + ".label");
    diagnostic.with("field", json_string_value(fault.field))
        .with("reason", json_string_value("label"));
    return diagnostic;
  }
};

}  // namespace

Diagnostic producer_schema_declaration_diagnostic(std::string_view dataset,
                                                  const ProducerSchemaFault& fault) {
  return std::visit(FaultDiagnostic{dataset}, fault);
}

Diagnostic producer_schema_link_diagnostic(std::string_view dataset, std::string_view reason) {
  // Points at the link itself, not at a place inside the producer's contract.
  Diagnostic diagnostic = contract_diagnostic(dataset, schema_path(dataset));
  diagnostic.with("reason", json_string_value(reason));
  return diagnostic;
}

Diagnostic producer_unreadable_diagnostic(std::string_view dataset,
                                          const column_metadata_failure::Unreadable& unreadable) {
  Diagnostic diagnostic = producer_schema_link_diagnostic(dataset, "unreadable");
  // The entry is a path inside the producer's document, kept apart from the diagnostic's own path.
  // It is empty when the root itself is no mapping.
  diagnostic.with("entry", json_string_value(unreadable.entry))
      .with("problem", json_string_value(unreadable.problem));
  return diagnostic;
}

Diagnostic redundant_source_type_diagnostic(std::string_view dataset, std::string_view field,
                                            std::string_view type) {
  std::string path = "input." + std::string(dataset) + ".types";
  // With an empty field the path stays at the whole `types` entry, with no trailing dot; "field"
  // is still written, as an empty string.
  if (!field.empty()) path.append(".").append(field);
  Diagnostic diagnostic =
      new_diagnostic_at_path(DiagnosticKind::ProducerRedundantSourceType, std::move(path));
  diagnostic.with("dataset", json_string_value(dataset))
      .with("field", json_string_value(field))
      .with("type", json_string_value(type));
  return diagnostic;
}

}  // namespace quelt
