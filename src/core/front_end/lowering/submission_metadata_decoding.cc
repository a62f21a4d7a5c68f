/*
 * Turns submission metadata nodes of a specification document into model values. Each nested value
 * gets its own location, pushed from its parent's, and its fields are then read against that new
 * location, so paths follow the nesting of the document. Column metadata is put together from
 * origins, a method, a comment and plain fields, and the first three share one reader for document
 * references. Methods, comments and references also accept a bare text in place of a mapping. The
 * readers work on one shared context, so the order of calls here decides the order in which paths
 * are pushed.
 */
#include "core/front_end/lowering/submission_metadata_decoding.h"

#include <string>
#include <utility>

#include "core/document/document.h"
#include "core/front_end/lowering/field_readers.h"
#include "core/front_end/lowering/lowering_context.h"

namespace quelt {

namespace {

// An optional text field, or the empty text at `location` when none.
LocatedText text_field_or_empty(LoweringContext& context, const LocatedPath& location,
                                std::uint64_t mapping, std::string_view field) {
  if (auto text = decode_optional_text_field(context, location, mapping, field)) {
    return *std::move(text);
  }
  // With no text read there may be no node to point at, so the empty text borrows the enclosing
  // location and a check on the model still has a place to report.
  return LocatedText{"", location.path, location.position};
}

// A text node read as the whole value of its field, at the field's location.
LocatedText text_at(const LoweringContext& context, std::uint64_t node,
                    const LocatedPath& location) {
  // The callers in this file test that the node is a text first, so the empty fallback doesn't
  // decide anything for them.
  return LocatedText{std::string(document_node_text(context, node).value_or("")), location.path,
                     location.position};
}

// A bool field: none when not written or null; false for another kind.
std::optional<bool> optional_flag_field(const LoweringContext& context, std::uint64_t mapping,
                                        std::string_view field) {
  // Presence is tested separately to keep three outcomes apart: `mandatory` left out gives none,
  // `mandatory: true` gives true, and a list in its place gives false.
  const std::optional<std::uint64_t> value = present_field(context, mapping, field);
  if (!value) return std::nullopt;
  return decode_bool_field(context, mapping, field);
}

// A field that is missing or null returns a default scalar before the scalar reader is called, so
// the context stays untouched.
LocatedScalar present_scalar_field(LoweringContext& context, const LocatedPath& location,
                                   std::uint64_t mapping, std::string_view field) {
  if (!present_field(context, mapping, field)) return LocatedScalar{};
  return decode_optional_scalar_field(context, location, mapping, field);
}

// The caller has already pushed the item's location, so it is stored as given and is the parent of
// the fields read here. Only `type` falls back to an empty text; `source` and `description` stay
// none, which keeps "not written" visible in the model.
OriginDeclaration decode_origin(LoweringContext& context, std::uint64_t item,
                                const LocatedPath& location) {
  OriginDeclaration origin;
  origin.type = text_field_or_empty(context, location, item, "type");
  origin.source = decode_optional_text_field(context, location, item, "source");
  origin.description = decode_optional_text_field(context, location, item, "description");
  origin.documents = decode_document_references(context, item, location);
  origin.location = location;
  return origin;
}

std::optional<MethodDeclaration> decode_method(LoweringContext& context, std::uint64_t mapping,
                                               const LocatedPath& parent) {
  const std::optional<std::uint64_t> value = present_field(context, mapping, "method");
  if (!value) return std::nullopt;
  const LocatedPath location = push_field_location(context, parent, "method", *value);
  MethodDeclaration method;
  method.location = location;
  // A bare text is the short form: it becomes the description at the method's own location, and
  // name, type, expression and documents keep their defaults. The early return matters because a
  // text node has no fields to look up.
  if (document_node_text(context, *value)) {
    method.description = text_at(context, *value, location);
    return method;
  }
  method.name = decode_optional_text_field(context, location, *value, "name");
  method.type = decode_optional_text_field(context, location, *value, "type");
  method.description = text_field_or_empty(context, location, *value, "description");
  // `context` and `code` are read one level below the method, against the expression's own
  // location. A written expression is kept even when both parts come out empty, so it stays
  // distinct from none.
  if (const auto expression = present_field(context, *value, "expression")) {
    const LocatedPath at = push_field_location(context, location, "expression", *expression);
    FormalExpression formal;
    formal.context = text_field_or_empty(context, at, *expression, "context");
    formal.code = text_field_or_empty(context, at, *expression, "code");
    formal.location = at;
    method.expression = std::move(formal);
  }
  // The references belong to the method mapping, so this goes back to the method's location, not
  // the expression's.
  method.documents = decode_document_references(context, *value, location);
  return method;
}

}  // namespace

// The sequence of reads is part of the result: moving one changes the order in which paths enter
// the context, even though the returned fields stay the same.
ColumnSubmissionMetadata decode_column_metadata(LoweringContext& context, std::uint64_t mapping,
                                                const LocatedPath& location) {
  ColumnSubmissionMetadata metadata;
  if (const auto origins = present_field(context, mapping, "origins")) {
    // The list's location is pushed before its shape is known. A value that isn't a list therefore
    // still has a path, while `origins` stays empty.
    const LocatedPath list = push_field_location(context, location, "origins", *origins);
    if (const auto items = document_node_items(context, *origins)) {
      for (std::size_t index = 0; index < items->size(); ++index) {
        const std::uint64_t item = (*items)[index];
        // No item is skipped, so the origin at position 2 of the model is the item at index 2 of
        // the document.
        const LocatedPath at = push_position_location(context, list, index, item);
        metadata.origins.push_back(decode_origin(context, item, at));
      }
    }
  }
  metadata.method = decode_method(context, mapping, location);
  metadata.core = decode_optional_text_field(context, location, mapping, "core");
  metadata.mandatory = optional_flag_field(context, mapping, "mandatory");
  metadata.role = decode_optional_text_field(context, location, mapping, "role");
  metadata.data_type = decode_optional_text_field(context, location, mapping, "data_type");
  metadata.length = present_scalar_field(context, location, mapping, "length");
  metadata.significant_digits =
      present_scalar_field(context, location, mapping, "significant_digits");
  metadata.display_format =
      decode_optional_text_field(context, location, mapping, "display_format");
  // Unlike its neighbours this field goes through the identifier reader, as the `document` of a
  // reference does.
  metadata.codelist = decode_optional_identifier_field(context, location, mapping, "codelist");
  metadata.inventory_vocabulary = optional_flag_field(context, mapping, "inventory_vocabulary");
  metadata.comment = decode_comment_field(context, mapping, location);
  return metadata;
}

std::optional<SubmissionComment> decode_comment_field(LoweringContext& context,
                                                      std::uint64_t mapping,
                                                      const LocatedPath& location) {
  const std::optional<std::uint64_t> value = present_field(context, mapping, "comment");
  if (!value) return std::nullopt;
  const LocatedPath at = push_field_location(context, location, "comment", *value);
  SubmissionComment comment;
  comment.location = at;
  // In the short form the text sits at the comment's own location, since there is no `text` field
  // below it, and the comment has no documents.
  if (document_node_text(context, *value)) {
    comment.text = text_at(context, *value, at);
    return comment;
  }
  // A mapping without `text` still yields a comment, with an empty text, so it isn't mistaken for
  // a column without any comment.
  comment.text = text_field_or_empty(context, at, *value, "text");
  comment.documents = decode_document_references(context, *value, at);
  return comment;
}

std::vector<DocumentReference> decode_document_references(LoweringContext& context,
                                                          std::uint64_t mapping,
                                                          const LocatedPath& location) {
  std::vector<DocumentReference> references;
  // Each call of the lambda appends exactly one reference, whatever the item's shape, so a
  // malformed item stays visible to later checks as a reference with an empty document.
  for_each_field_item(
      context, mapping, location, "documents",
      [&](const LocatedPath& list, std::size_t index, std::uint64_t item) {
        const LocatedPath at = push_position_location(context, list, index, item);
        DocumentReference reference;
        reference.location = at;
        if (document_node_text(context, item)) {
          reference.document = text_at(context, item, at);
          references.push_back(std::move(reference));
          // This leaves only the lambda, for the current item.
          return;
        }
        if (auto document = decode_optional_identifier_field(context, at, item, "document")) {
          reference.document = *std::move(document);
        } else {
          reference.document = LocatedText{"", at.path, at.position};
        }
        if (const auto pages = present_field(context, item, "pages")) {
          const LocatedPath pages_at = push_field_location(context, at, "pages", *pages);
          PageReference page;
          page.type = text_field_or_empty(context, pages_at, *pages, "type");
          page.refs = text_field_or_empty(context, pages_at, *pages, "refs");
          page.title = decode_optional_text_field(context, pages_at, *pages, "title");
          page.location = pages_at;
          // Pages are set only when the field is present; their `type` and `refs` may then still
          // be empty texts.
          reference.pages = std::move(page);
        }
        references.push_back(std::move(reference));
      });
  return references;
}

std::vector<MetadataAnnotation> decode_metadata_annotations(LoweringContext& context,
                                                            std::uint64_t mapping,
                                                            const LocatedPath& location) {
  std::vector<MetadataAnnotation> annotations;
  const std::optional<std::uint64_t> value = present_field(context, mapping, "metadata");
  if (!value) return annotations;
  const LocatedPath at = push_field_location(context, location, "metadata", *value);
  const DocumentNode& found = read_document_node(context, *value);
  // A value that isn't a mapping gives an empty list, but its path has been pushed by then.
  if (found.kind() != DocumentNodeKind::Mapping) return annotations;
  for (const MappingEntry& entry : found.entries()) {
    const auto key = document_node_text(context, entry.key);
    const auto text = document_node_text(context, entry.value);
    // Both sides must be texts: `owner: lab` becomes an annotation, while `tags: [a, b]` is
    // dropped before a location is pushed for it.
    if (!key || !text) continue;
    annotations.push_back(
        MetadataAnnotation{std::string(*key), std::string(*text),
                           push_text_location(context, at, std::string(*key), entry.value)});
  }
  return annotations;
}

}  // namespace quelt
