/*
 * Reads a whole document into a Specification: decode_specification makes the record and a context
 * over its tree, and decode_specification_root fills the record section by section. Each section
 * has a decoder that returns typed records with the locations they were written at, while
 * expressions and predicates are appended to the shared tree and held by node id. Nothing is
 * reported from here: what is missing or unreadable becomes a default, an empty text, a
 * placeholder or an Unrecognised kind, or is skipped, so a record always comes back. Inputs and
 * intermediates must both be decoded before the sources of the intermediates are settled, since
 * those are stored as positions in the two lists.
 */
#include "core/front_end/lowering/specification_decoder.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/ast/specification.h"
#include "core/document/document.h"
#include "core/file/file_format.h"
#include "core/front_end/lowering/derivation_lowering.h"
#include "core/front_end/lowering/expression_lowering.h"
#include "core/front_end/lowering/field_readers.h"
#include "core/front_end/lowering/lowering_context.h"
#include "core/front_end/lowering/operation_options.h"
#include "core/front_end/lowering/submission_metadata_decoding.h"
#include "core/submission_origin/submission_vocabulary.h"

namespace quelt {

namespace {

// The text is empty but the location is real, so that whoever finds the gap can still name the
// place where the value belongs.
LocatedText empty_text_at(const LocatedPath& location) {
  return LocatedText{"", location.path, location.position};
}

// For fields whose record has no optional: afterwards a missing text looks the same as one written
// empty.
LocatedText text_or_empty(std::optional<LocatedText> text, const LocatedPath& location) {
  return text ? *std::move(text) : empty_text_at(location);
}

// The position in the word list is cast straight to the enumerator, so the list must keep the
// order of FieldTypeCode from 0: "str" is 0 and "date" is 3. The match is exact, so "Date" and
// "string" give none.
std::optional<FieldTypeCode> exact_column_type(std::string_view word) {
  static constexpr std::array<std::string_view, 5> kWords = {"str", "int", "float", "date",
                                                             "datetime"};
  for (std::size_t index = 0; index < kWords.size(); ++index) {
    if (kWords[index] == word) return static_cast<FieldTypeCode>(index);
  }
  return std::nullopt;
}

// `location` is written only when the word is a known model. In all other cases the caller's value
// stays, so the caller has to set it beforehand.
SubmissionModel decode_model(LoweringContext& context, std::uint64_t root,
                             const LocatedPath& root_location, LocatedPath& location) {
  const std::optional<std::uint64_t> value = lookup_mapping_value(context.document, root, "model");
  if (!value) return SubmissionModel::None;
  const std::optional<std::string_view> text = document_node_text(context, *value);
  const SubmissionModel model =
      text ? read_vocabulary<SubmissionModel>(*text).value_or(SubmissionModel::None)
           : SubmissionModel::None;
  if (model != SubmissionModel::None) {
    location = push_field_location(context, root_location, "model", *value);
  }
  return model;
}

// Decodes one entry of `input`, whose key is the input's name. A missing path becomes an empty
// text at the entry's own location.
InputDeclaration decode_input(LoweringContext& context, std::string name, std::uint64_t value,
                              const LocatedPath& location) {
  InputDeclaration input;
  input.path =
      text_or_empty(decode_optional_text_field(context, location, value, "path"), location);
  // The format is taken from the path's extension, so the path has to be read first.
  input.format = classify_file_extension(input.path.text);
  if (const auto types = present_field(context, value, "types")) {
    const LocatedPath at = push_field_location(context, location, "types", *types);
    const DocumentNode& mapping = read_document_node(context, *types);
    if (mapping.kind() == DocumentNodeKind::Mapping) {
      for (const MappingEntry& entry : mapping.entries()) {
        const auto field = document_node_text(context, entry.key);
        const auto word = document_node_text(context, entry.value);
        // A column whose key or type is not text, or whose type is not one of the five exact
        // words, is left out of `types`; the remaining columns are still read.
        if (!field || !word) continue;
        const std::optional<FieldTypeCode> type = exact_column_type(*word);
        if (!type) continue;
        const LocatedPath field_at =
            push_text_location(context, at, std::string(*field), entry.value);
        input.types.push_back(DeclaredFieldType{
            LocatedText{std::string(*field), field_at.path, field_at.position}, *type});
      }
    }
  }
  // Only the exact word changes the default. Any other value has the same effect as leaving the
  // field out, here and for `empty_string` below.
  if (field_is_word(context, value, "relative_to", "entry")) input.relative_to = PathBase::Entry;
  input.encoding = decode_optional_text_field(context, location, value, "encoding");
  input.byte_order_mark = decode_bool_field(context, value, "byte_order_mark");
  input.schema = decode_optional_text_field(context, location, value, "schema");
  if (field_is_word(context, value, "empty_string", "present")) {
    input.empty_string = EmptyStringRule::Present;
  }
  input.ordinal = decode_optional_identifier_field(context, location, value, "ordinal");
  // Keeps a record that these keys were written, which the decoded values need not show: a `types`
  // mapping whose entries were all skipped leaves the same empty list as no `types` at all.
  static constexpr std::array<std::string_view, 2> kDeclared = {"types", "byte_order_mark"};
  input.declared_keys = collect_declared_keys(context, value, kDeclared);
  // The list is assigned only when the field is present, so an input without `key` keeps the
  // member's default.
  if (present_field(context, value, "key")) {
    input.key = decode_text_list_field(context, location, value, "key");
  }
  input.require_match = decode_bool_field(context, value, "require_match");
  input.name = LocatedText{std::move(name), location.path, location.position};
  input.location = location;
  return input;
}

// Positions in this list are stored by settle_intermediate_sources, so it must not be reordered or
// thinned out after that step.
std::vector<InputDeclaration> decode_inputs(LoweringContext& context, std::uint64_t root,
                                            const LocatedPath& root_location) {
  std::vector<InputDeclaration> inputs;
  for_each_field_entry(
      context, root, root_location, "input",
      [&](std::string_view name, std::uint64_t value, const LocatedPath& location) {
        inputs.push_back(decode_input(context, std::string(name), value, location));
      });
  return inputs;
}

// The kind text and the arguments of a verification item: a one-entry
// mapping with a text key gives the key and its value; a text item gives
// itself twice; anything else the empty kind with the item as arguments.
std::pair<std::string, std::uint64_t> verification_kind(const LoweringContext& context,
                                                        std::uint64_t item) {
  // For a plain word such as `unique` the arguments are the text node itself, so the mapping
  // checks made on them later find no fields.
  if (const auto text = document_node_text(context, item)) return {std::string(*text), item};
  const DocumentNode& found = read_document_node(context, item);
  // {range: {min: 0}} gives "range" and the inner mapping. A mapping with two entries has no
  // single kind and falls through to the empty one, which the kind decoders turn into
  // Unrecognised.
  if (found.kind() == DocumentNodeKind::Mapping && found.entries().size() == 1) {
    const MappingEntry& entry = found.entries()[0];
    if (const auto key = document_node_text(context, entry.key)) {
      return {std::string(*key), entry.value};
    }
  }
  return {"", item};
}

// The columns of a unique or all_or_none verification: the text items of a
// list written directly, else its `columns` field.
std::vector<LocatedText> verification_columns(LoweringContext& context, std::uint64_t arguments,
                                              const LocatedPath& location) {
  // [A, B] and {columns: [A, B]} name the same columns. Only the second form has room for an `id`
  // or a `severity` beside them.
  const auto items = document_node_items(context, arguments);
  if (!items) return decode_text_list_field(context, location, arguments, "columns");
  std::vector<LocatedText> columns;
  for (std::size_t index = 0; index < items->size(); ++index) {
    const std::uint64_t item = (*items)[index];
    const auto text = document_node_text(context, item);
    // Items that are not text are skipped, but the index still counts them, so the locations of
    // later items stay true to the document.
    if (!text) continue;
    const LocatedPath at = push_position_location(context, location, index, item);
    columns.push_back(LocatedText{std::string(*text), at.path, at.position});
  }
  return columns;
}

// An absent field returns before anything is lowered, so it adds no node to the tree.
std::optional<AstNodeId> optional_predicate(LoweringContext& context, std::uint64_t mapping,
                                            const LocatedPath& location, std::string_view field) {
  const std::optional<std::uint64_t> value = present_field(context, mapping, field);
  if (!value) return std::nullopt;
  return lower_predicate_field(context, *value,
                               push_field_location(context, location, field, *value));
}

// A field that is not present gives an empty scalar without being decoded. `unconvertible` and
// `absent` are read without this check, by calling decode_optional_scalar_field directly.
LocatedScalar present_scalar(LoweringContext& context, std::uint64_t mapping,
                             const LocatedPath& location, std::string_view field) {
  if (!present_field(context, mapping, field)) return LocatedScalar{};
  return decode_optional_scalar_field(context, location, mapping, field);
}

// The `verifications` list of a dataset or a column: each item's kind read by
// `decode_kind`, then the `id` and `severity` every verification may carry.
template <class Verification, class DecodeKind>
std::vector<Verification> decode_verification_list(LoweringContext& context, std::uint64_t owner,
                                                   const LocatedPath& owner_location,
                                                   DecodeKind decode_kind) {
  std::vector<Verification> verifications;
  for_each_field_item(
      context, owner, owner_location, "verifications",
      [&](const LocatedPath& list, std::size_t index, std::uint64_t item) {
        // The location steps first to the item's position and then to its kind, so two
        // verifications of the same kind in one list stay apart.
        const LocatedPath at = push_position_location(context, list, index, item);
        auto [kind, arguments] = verification_kind(context, item);
        const LocatedPath location = push_text_location(context, at, kind, arguments);
        Verification verification;
        // The decoder gets the location that already includes the kind, so the fields it reads are
        // located below that.
        verification.kind = decode_kind(context, kind, arguments, location);
        // Arguments written as a list or a word cannot carry these two fields, so `unique: [A, B]`
        // has no id and keeps the default severity. A severity other than "warning" keeps the
        // default as well.
        if (is_mapping_node(context, arguments)) {
          verification.id = decode_optional_text_field(context, location, arguments, "id");
          if (field_is_word(context, arguments, "severity", "warning")) {
            verification.severity = VerificationSeverity::Warning;
          }
        }
        verification.location = location;
        verifications.push_back(std::move(verification));
      });
  return verifications;
}

// Kinds are compared exactly. An unknown kind, or an assert without its required field, is kept as
// Unrecognised with the word as written, so the item is not lost from the list.
DatasetVerificationKind decode_verification_kind(LoweringContext& context, const std::string& kind,
                                                 std::uint64_t arguments,
                                                 const LocatedPath& location) {
  if (kind == "unique") {
    return dataset_verification::Unique{verification_columns(context, arguments, location)};
  }
  if (kind == "all_or_none") {
    return dataset_verification::AllOrNone{verification_columns(context, arguments, location)};
  }
  if (kind == "assert") {
    // Checked before `when` is lowered, so an incomplete assert appends nothing, and the
    // dereference of the `require` predicate below has a value.
    if (!present_field(context, arguments, "require")) {
      return dataset_verification::Unrecognised{kind};
    }
    dataset_verification::Assert assertion;
    assertion.when = optional_predicate(context, arguments, location, "when");
    assertion.require = *optional_predicate(context, arguments, location, "require");
    return assertion;
  }
  if (kind == "row_count") {
    // None of the fields is required: a row_count without limits is still a RowCount with empty
    // scalars. The limits are not compared with each other either, so a min above the max passes
    // through as written.
    dataset_verification::RowCount count;
    if (present_field(context, arguments, "group_by")) {
      count.group_by = decode_text_list_field(context, location, arguments, "group_by");
    }
    count.filter = optional_predicate(context, arguments, location, "filter");
    count.when = optional_predicate(context, arguments, location, "when");
    count.min = present_scalar(context, arguments, location, "min");
    count.max = present_scalar(context, arguments, location, "max");
    count.min_fraction = present_scalar(context, arguments, location, "min_fraction");
    count.max_fraction = present_scalar(context, arguments, location, "max_fraction");
    return count;
  }
  return dataset_verification::Unrecognised{kind};
}

// The identity of an entry of a named list: its `name` or `id` when that is
// text, else empty.
std::string entry_identity(const LoweringContext& context, std::uint64_t item,
                           std::string_view field) {
  // The result serves twice: as the step that push_member_location adds to the path, and as the
  // fallback name of the record. A value that is not text gives an empty string, just like a
  // missing field.
  const auto value = lookup_mapping_value(context.document, item, field);
  if (!value) return {};
  return std::string(document_node_text(context, *value).value_or(""));
}

// The node a derivation value lowers: its `value` field in the handled form
// (a mapping holding `value`), else the value itself.
std::uint64_t handled_value(const LoweringContext& context, std::uint64_t derivation) {
  // {value: X, unconvertible: U} lowers X, a plain X lowers itself, and a mapping without `value`
  // is lowered whole, as an operation of its own.
  if (!is_mapping_node(context, derivation)) return derivation;
  return lookup_mapping_value(context.document, derivation, "value").value_or(derivation);
}

// Used for column derivations and for those of row templates, so both accept the same forms. The
// location stays that of the whole derivation, even when the node lowered is its inner `value`.
ColumnDerivation lower_column_derivation(LoweringContext& context, std::uint64_t derivation,
                                         const LocatedPath& location) {
  ColumnDerivation lowered;
  lowered.location = location;
  lowered.node = lower_derivation(context, handled_value(context, derivation), location, false);
  // Read from the outer mapping, beside `value` and not inside it.
  lowered.unconvertible =
      decode_optional_scalar_field(context, location, derivation, "unconvertible");
  return lowered;
}

// Has the same parameters and the same Unrecognised fallback as decode_verification_kind, so that
// decode_verification_list can call either one. `max_length` and `matches` are unrecognised
// without their one field; `range`, `not_missing` and `allowed_values` are accepted even when they
// hold nothing.
ColumnVerificationKind decode_column_verification_kind(LoweringContext& context,
                                                       const std::string& kind,
                                                       std::uint64_t arguments,
                                                       const LocatedPath& location) {
  if (kind == "range") {
    return column_verification::Range{present_scalar(context, arguments, location, "min"),
                                      present_scalar(context, arguments, location, "max")};
  }
  if (kind == "not_missing") {
    column_verification::NotMissing not_missing;
    not_missing.when = optional_predicate(context, arguments, location, "when");
    not_missing.max_fraction = present_scalar(context, arguments, location, "max_fraction");
    return not_missing;
  }
  if (kind == "allowed_values") {
    column_verification::AllowedValues allowed;
    // Missing values, or values that are no list, give an empty AllowedValues instead of
    // Unrecognised.
    if (const auto values = present_field(context, arguments, "values")) {
      const LocatedPath at = push_field_location(context, location, "values", *values);
      if (const auto items = document_node_items(context, *values)) {
        for (std::size_t index = 0; index < items->size(); ++index) {
          const std::uint64_t item = (*items)[index];
          // Unlike the column lists, no item is skipped for not being text, so position i here is
          // item i of the document.
          allowed.values.push_back(
              scalar_of_node(context, item, push_position_location(context, at, index, item)));
        }
      }
    }
    return allowed;
  }
  if (kind == "max_length") {
    // The scalar is decoded first and then asked whether it is present, as the verification has no
    // meaning without a limit.
    LocatedScalar max = decode_optional_scalar_field(context, location, arguments, "max");
    if (!max.present()) return column_verification::Unrecognised{kind};
    return column_verification::MaxLength{std::move(max)};
  }
  if (kind == "matches") {
    std::optional<LocatedText> pattern =
        decode_optional_text_field(context, location, arguments, "pattern");
    if (!pattern) return column_verification::Unrecognised{kind};
    return column_verification::Matches{*std::move(pattern)};
  }
  return column_verification::Unrecognised{kind};
}

// Each entry of `where` becomes one clause. The values are written directly as a list, {COL: [A,
// B]}, or under `values` in a mapping that may also hold a `comparator`.
std::vector<WhereClause> decode_where(LoweringContext& context, std::uint64_t entry,
                                      const LocatedPath& entry_location) {
  std::vector<WhereClause> clauses;
  for_each_field_entry(
      context, entry, entry_location, "where",
      [&](std::string_view column, std::uint64_t written, const LocatedPath& location) {
        WhereClause clause;
        clause.column = std::string(column);
        clause.location = location;
        // Starts out equal to the clause's location, which is right for the direct list, and is
        // moved to the `values` field in the mapping form.
        clause.values_location = clause.location;
        std::uint64_t list = written;
        // The comparator is looked up only when `values` is present. A clause written as a direct
        // list, or with a comparator that is not text, keeps the default comparator.
        if (const auto values = present_field(context, written, "values")) {
          clause.values_location = push_field_location(context, clause.location, "values", *values);
          list = *values;
          if (const auto comparator =
                  lookup_mapping_value(context.document, written, "comparator")) {
            if (const auto word = document_node_text(context, *comparator)) {
              clause.comparator = *word == "NE" ? WhereComparator::Ne : WhereComparator::NotIn;
            }
          }
        }
        if (const auto items = document_node_items(context, list)) {
          for (std::size_t index = 0; index < items->size(); ++index) {
            const std::uint64_t item = (*items)[index];
            const auto text = document_node_text(context, item);
            if (!text) continue;
            const LocatedPath value_at =
                push_position_location(context, clause.values_location, index, item);
            clause.values.push_back(
                LocatedText{std::string(*text), value_at.path, value_at.position});
          }
        }
        // The clause is added even if no value could be read, so a condition on the column does
        // not vanish from the entry.
        clauses.push_back(std::move(clause));
      });
  return clauses;
}

// None means that the column has no `submission` field. A field that is written but holds nothing
// readable still gives a record with its location.
std::optional<ColumnSubmission> decode_column_submission(LoweringContext& context,
                                                         std::uint64_t column,
                                                         const LocatedPath& column_location) {
  const std::optional<std::uint64_t> value = present_field(context, column, "submission");
  if (!value) return std::nullopt;
  ColumnSubmission submission;
  submission.location = push_field_location(context, column_location, "submission", *value);
  submission.metadata = decode_column_metadata(context, *value, submission.location);
  for_each_field_item(
      context, *value, submission.location, "value_level",
      [&](const LocatedPath& list, std::size_t index, std::uint64_t item) {
        // Read before the location, because the location is built from it and the index; the
        // identifier can only be decoded once the location is known.
        std::string identity = entry_identity(context, item, "id");
        const LocatedPath at = push_member_location(context, list, identity, index, item);
        ValueLevelEntry entry;
        entry.location = at;
        // The argument of value_or is evaluated even when the id was decoded, so `identity` is
        // moved from in both cases and must not be read after this statement.
        entry.id = decode_optional_identifier_field(context, at, item, "id")
                       .value_or(LocatedText{std::move(identity), at.path, at.position});
        entry.where = decode_where(context, item, at);
        entry.label = decode_optional_text_field(context, at, item, "label");
        entry.metadata = decode_column_metadata(context, item, at);
        submission.value_level.push_back(std::move(entry));
      });
  return submission;
}

// `identity` is the raw text of `name` that the caller already used for the location. It becomes
// the column's name when no identifier can be decoded.
ColumnDeclaration decode_column(LoweringContext& context, std::uint64_t item,
                                const LocatedPath& location, std::string identity) {
  ColumnDeclaration column;
  column.location = location;
  column.name = decode_optional_identifier_field(context, location, item, "name")
                    .value_or(LocatedText{std::move(identity), location.path, location.position});
  // A column without this field keeps an empty derivation and is still declared.
  if (const auto derivation = lookup_mapping_value(context.document, item, "derivation")) {
    const LocatedPath at = push_field_location(context, location, "derivation", *derivation);
    column.derivation = lower_column_derivation(context, *derivation, at);
  }
  column.verifications = decode_verification_list<ColumnVerification>(
      context, item, location, decode_column_verification_kind);
  column.submission = decode_column_submission(context, item, location);
  if (const auto type = lookup_mapping_value(context.document, item, "type")) {
    if (const auto word = document_node_text(context, *type)) {
      // A type that is text but not one of the five words becomes Str, so "string" and "str" end
      // up alike. A type that is missing or not text leaves the member's default.
      column.type = exact_column_type(*word).value_or(FieldTypeCode::Str);
    }
  }
  column.label = decode_optional_text_field(context, location, item, "label");
  column.metadata = decode_metadata_annotations(context, item, location);
  return column;
}

// Names are not compared with each other, so two entries with the same name give two columns.
std::vector<ColumnDeclaration> decode_columns(LoweringContext& context, std::uint64_t root,
                                              const LocatedPath& root_location) {
  std::vector<ColumnDeclaration> columns;
  for_each_field_item(context, root, root_location, "columns",
                      [&](const LocatedPath& list, std::size_t index, std::uint64_t item) {
                        std::string identity = entry_identity(context, item, "name");
                        const LocatedPath at =
                            push_member_location(context, list, identity, index, item);
                        // `identity` may be moved here because `at` was built from it in the
                        // statement before; the two cannot change places.
                        columns.push_back(decode_column(context, item, at, std::move(identity)));
                      });
  return columns;
}

// Decodes the row templates. Each has its own dataset, grouping and filter, plus derivations keyed
// by column name. The names are not matched against the declared columns at this point.
std::vector<RowTemplateDeclaration> decode_rows(LoweringContext& context, std::uint64_t root,
                                                const LocatedPath& root_location) {
  std::vector<RowTemplateDeclaration> rows;
  for_each_field_item(
      context, root, root_location, "rows",
      [&](const LocatedPath& list, std::size_t index, std::uint64_t item) {
        std::string identity = entry_identity(context, item, "id");
        const LocatedPath at = push_member_location(context, list, identity, index, item);
        RowTemplateDeclaration row;
        row.location = at;
        row.id = decode_optional_identifier_field(context, at, item, "id")
                     .value_or(LocatedText{std::move(identity), at.path, at.position});
        row.dataset = decode_optional_identifier_field(context, at, item, "dataset");
        if (const auto group_by = present_field(context, item, "group_by")) {
          row.group_by = lower_variable_list(
              context, *group_by, push_field_location(context, at, "group_by", *group_by));
        }
        row.filter = optional_predicate(context, item, at, "filter");
        // Each entry goes through lower_column_derivation with the entry's own location, so a
        // value may be written bare or with `value` and `unconvertible`.
        for_each_field_entry(
            context, item, at, "derivations",
            [&](std::string_view column, std::uint64_t value, const LocatedPath& entry_at) {
              row.derivations.push_back(
                  RowDerivation{std::string(column), entry_at,
                                lower_column_derivation(context, value, entry_at)});
            });
        rows.push_back(std::move(row));
      });
  return rows;
}

// Two forms are read: the bare derivation, and a mapping with the derivation under `derivation`
// and a `type` beside it. In {derivation: {value: X}, type: int} the node lowered is X, `location`
// is the outer entry and `derivation_location` is the inner field.
IntermediateDerivation decode_intermediate_derivation(LoweringContext& context, std::string name,
                                                      std::uint64_t value,
                                                      const LocatedPath& location) {
  IntermediateDerivation derivation;
  derivation.name = std::move(name);
  derivation.location = location;
  const std::optional<std::uint64_t> typed =
      is_mapping_node(context, value) ? lookup_mapping_value(context.document, value, "derivation")
                                      : std::nullopt;
  // In the bare form both locations are the same and `type` is not read, so the type keeps its
  // default.
  if (!typed) {
    derivation.derivation_location = location;
    derivation.node = lower_derivation(context, handled_value(context, value), location, false);
    derivation.unconvertible =
        decode_optional_scalar_field(context, location, value, "unconvertible");
    return derivation;
  }
  derivation.derivation_location = push_field_location(context, location, "derivation", *typed);
  derivation.node = lower_derivation(context, handled_value(context, *typed),
                                     derivation.derivation_location, false);
  if (const auto type = lookup_mapping_value(context.document, value, "type")) {
    if (const auto word = document_node_text(context, *type)) {
      // An unknown word gives Unknown here, whereas decode_column falls back to Str.
      derivation.type = exact_column_type(*word).value_or(FieldTypeCode::Unknown);
    }
  }
  // Belongs to the outer mapping in this form, next to `type`; one written inside the inner
  // derivation is not picked up.
  derivation.unconvertible =
      decode_optional_scalar_field(context, location, value, "unconvertible");
  return derivation;
}

// Keeps only the `unique` entries and passes over every other kind without an Unrecognised record.
// It looks for the field itself instead of using verification_kind, so an entry may hold other
// keys beside `unique`.
std::vector<IntermediateUniqueCheck> decode_unique_checks(LoweringContext& context,
                                                          std::uint64_t item,
                                                          const LocatedPath& location) {
  std::vector<IntermediateUniqueCheck> checks;
  for_each_field_item(
      context, item, location, "verifications",
      [&](const LocatedPath& list, std::size_t index, std::uint64_t entry) {
        const std::optional<std::uint64_t> unique = is_mapping_node(context, entry)
                                                        ? present_field(context, entry, "unique")
                                                        : std::nullopt;
        if (!unique) return;
        // The position is the one in the whole list, counting the entries passed over: a `unique`
        // after one other verification is located at index 1.
        const LocatedPath at = push_position_location(context, list, index, entry);
        IntermediateUniqueCheck check;
        check.location = push_field_location(context, at, "unique", *unique);
        check.columns = verification_columns(context, *unique, check.location);
        check.id = decode_optional_text_field(context, check.location, *unique, "id");
        if (field_is_word(context, *unique, "severity", "warning")) {
          check.severity = VerificationSeverity::Warning;
        }
        checks.push_back(std::move(check));
      });
  return checks;
}

// Decodes one intermediate except for its `source`, which needs the full lists and is filled in
// later by settle_intermediate_sources. Only `id` and `dataset` get a substitute when missing: the
// id falls back to `identity`, and the dataset to an empty text at the intermediate's location.
IntermediateDeclaration decode_intermediate(LoweringContext& context, std::uint64_t item,
                                            const LocatedPath& at, std::string identity) {
  IntermediateDeclaration intermediate;
  intermediate.location = at;
  intermediate.id = decode_optional_identifier_field(context, at, item, "id")
                        .value_or(LocatedText{std::move(identity), at.path, at.position});
  intermediate.dataset =
      text_or_empty(decode_optional_identifier_field(context, at, item, "dataset"), at);
  intermediate.inner_join = decode_optional_identifier_field(context, at, item, "inner_join");
  // The key may be a list of names or a mapping of terms; lower_match_key tells them apart by the
  // form of the node.
  if (const auto key = present_field(context, item, "key")) {
    intermediate.key =
        lower_match_key(context, *key, push_field_location(context, at, "key", *key));
  }
  if (const auto between = present_field(context, item, "between")) {
    intermediate.between = lower_between_field(
        context, *between, push_field_location(context, at, "between", *between));
  }
  intermediate.filter = optional_predicate(context, item, at, "filter");
  intermediate.order_by = decode_order_by_field(context, item, at);
  intermediate.keep = decode_keep_policy(context, item);
  // The selection is built in a local record and assigned once complete, so `nearest` is either
  // unset or has a target node.
  if (const auto nearest = present_field(context, item, "nearest")) {
    NearestSelection selection;
    selection.location = push_field_location(context, at, "nearest", *nearest);
    selection.source = text_or_empty(
        decode_optional_identifier_field(context, selection.location, *nearest, "source"),
        selection.location);
    if (const auto to = present_field(context, *nearest, "to")) {
      selection.to = lower_derivation(
          context, *to, push_field_location(context, selection.location, "to", *to), true);
    } else {
      // `to` has to name a node even when the field is missing, so a placeholder called "nearest"
      // stands in for it.
      selection.to = push_placeholder_node(context, "nearest", selection.location);
    }
    // An unknown word gives Absent; a unit that is not written leaves the member's default.
    if (const auto unit = lookup_mapping_value(context.document, *nearest, "unit")) {
      selection.unit = parse_distance_unit(document_node_text(context, *unit).value_or(""));
    }
    intermediate.nearest = std::move(selection);
  }
  // Assigned only when written, so an intermediate without `columns` keeps the member's default.
  if (present_field(context, item, "columns")) {
    intermediate.columns = decode_text_list_field(context, at, item, "columns");
  }
  intermediate.absent = decode_optional_scalar_field(context, at, item, "absent");
  for_each_field_entry(
      context, item, at, "derivations",
      [&](std::string_view name, std::uint64_t value, const LocatedPath& entry_at) {
        intermediate.derivations.push_back(
            decode_intermediate_derivation(context, std::string(name), value, entry_at));
      });
  intermediate.verifications = decode_unique_checks(context, item, at);
  intermediate.require_match = decode_bool_field(context, item, "require_match");
  // `id` and `dataset` are not tracked. The size has to change with the names: too small a size
  // does not compile, while too large a one compiles and adds empty names at the end.
  static constexpr std::array<std::string_view, 12> kDeclared = {
      "inner_join", "key",     "between",     "filter",        "order_by", "keep",
      "nearest",    "columns", "derivations", "verifications", "absent",   "require_match"};
  intermediate.declared_keys = collect_declared_keys(context, item, kDeclared);
  return intermediate;
}

// What each intermediate reads, by the name its `dataset` writes: the
// dataset being built, a declared input, another intermediate, or anything
// else (a pair, an unknown name), which its verifications name by its own id.
void settle_intermediate_sources(std::span<const InputDeclaration> inputs,
                                 std::vector<IntermediateDeclaration>& intermediates) {
  // The first match wins, in the order SELF, inputs, intermediates. With the inputs DM and AE, a
  // dataset written as AE becomes Input 1, even if an intermediate has the id AE too.
  for (IntermediateDeclaration& intermediate : intermediates) {
    const std::string& read = intermediate.dataset.text;
    intermediate.source = intermediate_source::Other{};
    // An intermediate with an inner join reads a pair, so it stays Other even when its `dataset`
    // names a declared input.
    if (intermediate.inner_join) continue;
    if (read == "SELF") {
      intermediate.source = intermediate_source::BuiltDataset{};
      continue;
    }
    const auto input = std::ranges::find(inputs, read, [](const InputDeclaration& declared) {
      return std::string_view(declared.name.text);
    });
    if (input != inputs.end()) {
      // The stored number is the position in the list, not the name, so both lists must keep their
      // order from here on. Of two inputs with the same name, the first is taken.
      intermediate.source =
          intermediate_source::Input{static_cast<std::uint32_t>(input - inputs.begin())};
      continue;
    }
    // The search covers the whole list, so an intermediate may read one that is declared after it.
    const auto named = std::ranges::find(intermediates, read, [](const IntermediateDeclaration& other) {
      return std::string_view(other.id.text);
    });
    if (named != intermediates.end()) {
      intermediate.source = intermediate_source::Intermediate{
          static_cast<std::uint32_t>(named - intermediates.begin())};
    }
  }
}

// The entries returned still lack their final source: it can only be settled when the list is
// complete, as an entry may name a later one.
std::vector<IntermediateDeclaration> decode_intermediates(LoweringContext& context,
                                                          std::uint64_t root,
                                                          const LocatedPath& root_location) {
  std::vector<IntermediateDeclaration> intermediates;
  for_each_field_item(
      context, root, root_location, "intermediates",
      [&](const LocatedPath& list, std::size_t index, std::uint64_t item) {
        std::string identity = entry_identity(context, item, "id");
        const LocatedPath at = push_member_location(context, list, identity, index, item);
        intermediates.push_back(decode_intermediate(context, item, at, std::move(identity)));
      });
  return intermediates;
}

// A record is returned even without an `output` field. Its path is then empty and both locations
// are those of the root.
OutputDeclaration decode_output(LoweringContext& context, std::uint64_t root,
                                const LocatedPath& root_location) {
  OutputDeclaration output;
  const std::optional<std::uint64_t> value = present_field(context, root, "output");
  if (!value) {
    output.path = empty_text_at(root_location);
    output.location = root_location;
    return output;
  }
  const LocatedPath at = push_field_location(context, root_location, "output", *value);
  output.location = at;
  output.path = text_or_empty(decode_optional_text_field(context, at, *value, "path"), at);
  // Same rule as for the inputs: only "entry" changes the base, and any other word leaves the
  // default.
  if (field_is_word(context, *value, "relative_to", "entry")) output.relative_to = PathBase::Entry;
  // Taken over as written; whether it is a usable number of decimals is not decided at this point.
  output.decimals = present_scalar(context, *value, at, "decimals");
  output.columns = decode_text_list_field(context, at, *value, "columns");
  output.report = decode_optional_text_field(context, at, *value, "report");
  output.order_by = decode_order_by_field(context, *value, at);
  return output;
}

// None tells a dataset without `submission` from one whose submission is written but empty, which
// gives a record with its location and no texts.
std::optional<DatasetSubmission> decode_dataset_submission(LoweringContext& context,
                                                           std::uint64_t root,
                                                           const LocatedPath& root_location) {
  const std::optional<std::uint64_t> value = present_field(context, root, "submission");
  if (!value) return std::nullopt;
  const LocatedPath at = push_field_location(context, root_location, "submission", *value);
  DatasetSubmission submission;
  submission.location = at;
  submission.label = decode_optional_text_field(context, at, *value, "label");
  // The member cannot bear the field's own name, because `class` is a keyword in C++.
  submission.class_name = decode_optional_text_field(context, at, *value, "class");
  submission.subclass = decode_optional_text_field(context, at, *value, "subclass");
  submission.structure = decode_optional_text_field(context, at, *value, "structure");
  submission.repeating = decode_bool_field(context, *value, "repeating");
  submission.reference_data = decode_bool_field(context, *value, "reference_data");
  submission.has_no_data = decode_bool_field(context, *value, "has_no_data");
  submission.domain = decode_optional_identifier_field(context, at, *value, "domain");
  submission.comment = decode_comment_field(context, *value, at);
  submission.standard = decode_optional_identifier_field(context, at, *value, "standard");
  return submission;
}

// Fills the record in a fixed order. The sections append to one tree, so moving a call changes the
// node ids that the later sections receive.
void decode_specification_root(Specification& specification, LoweringContext& context,
                               std::uint64_t root, const LocatedPath& root_location) {
  specification.language_version = text_or_empty(
      decode_optional_text_field(context, root_location, root, "quelt"), root_location);
  // Set before decode_model, which replaces it only for a known model. A missing or unknown model
  // is therefore located at the root.
  specification.model_location = root_location;
  specification.model = decode_model(context, root, root_location, specification.model_location);
  specification.domain = text_or_empty(
      decode_optional_identifier_field(context, root_location, root, "domain"), root_location);
  specification.keys = decode_text_list_field(context, root_location, root, "keys");
  specification.inputs = decode_inputs(context, root, root_location);
  specification.columns = decode_columns(context, root, root_location);
  specification.base = decode_optional_identifier_field(context, root_location, root, "base");
  specification.filter = optional_predicate(context, root, root_location, "filter");
  specification.rows = decode_rows(context, root, root_location);
  specification.intermediates = decode_intermediates(context, root, root_location);
  // Has to follow both decode_inputs and decode_intermediates. Run earlier, it would search
  // incomplete lists and leave the sources unsettled.
  settle_intermediate_sources(specification.inputs, specification.intermediates);
  // Dataset and column verifications share the list reader; the function passed in decides which
  // kinds are known, so `range` is Unrecognised here and `unique` is Unrecognised on a column.
  specification.verifications = decode_verification_list<DatasetVerification>(
      context, root, root_location, decode_verification_kind);
  specification.output = decode_output(context, root, root_location);
  specification.submission = decode_dataset_submission(context, root, root_location);
  specification.metadata = decode_metadata_annotations(context, root, root_location);
  static constexpr std::array<std::string_view, 2> kInheritance = {"parent", "include"};
  // Notes whether the root itself declares `parent` or `include`. The names are only recorded; no
  // other document is opened from here.
  specification.inheritance_keys = collect_declared_keys(context, root, kInheritance);
  specification.root = root_location;
}

}  // namespace

// The source map may be null, in which case no layer names are copied and `layer_sources` keeps
// its default.
Specification decode_specification(const Document& document,
                                   const SpecificationSourceMap* source_map) {
  Specification specification;
  // The context works on the tree inside `specification`, so the record must be created first and
  // stay in place until decoding is done.
  LoweringContext context{document, source_map, specification.tree};
  const std::uint64_t root = document.root();
  // A root without a known position gets a default one, so the locations built below it always
  // have a starting point.
  const LocatedPath root_location{kSpecPathRoot, position_or(context, root, NodeSourcePosition{})};
  decode_specification_root(specification, context, root, root_location);
  if (source_map != nullptr) specification.layer_sources = source_map->layer_names;
  return specification;
}

}  // namespace quelt
