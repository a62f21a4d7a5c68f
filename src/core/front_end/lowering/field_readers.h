// The readers with which the decoder and the lowering take fields out of the
// mappings of an admitted specification document. They never fail: a field
// that is not written, or written with a value of another shape, gives none,
// an empty list or the Absent scalar. A field is looked up by scanning the
// mapping's entries in document order for the first text key equal to the
// name byte for byte; a node that is not a mapping has no fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/ast/literal_slot.h"
#include "core/ast/located_path.h"

namespace quelt {

class Document;
struct LoweringContext;

// The value node of `key` in the mapping at `node`: none when the index is
// outside the document, the node is no mapping, or no text key equals `key`.
// A key written with null is found.
std::optional<std::uint64_t> lookup_mapping_value(const Document& document, std::uint64_t node,
                                                  std::string_view key);

// The value node of a field written with a value other than null.
std::optional<std::uint64_t> present_field(const LoweringContext& context, std::uint64_t mapping,
                                           std::string_view field);

// Calls `visit` with the list's location, each item's position and node for
// the list written under `field`. The field's segment is pushed whenever the
// field is written, even when its value is no list.
void for_each_field_item(LoweringContext& context, std::uint64_t mapping, const LocatedPath& parent,
                         std::string_view field,
                         const std::function<void(const LocatedPath& list, std::size_t index,
                                                  std::uint64_t item)>& visit);

// Calls `visit` with each text key, its value node and its location for the
// mapping written under `field`, in document order; entries whose key is not
// text are skipped. The field's segment is pushed whenever the field is
// written, even when its value is no mapping.
void for_each_field_entry(LoweringContext& context, std::uint64_t mapping,
                          const LocatedPath& parent, std::string_view field,
                          const std::function<void(std::string_view key, std::uint64_t value,
                                                   const LocatedPath& entry)>& visit);

// A text field: its segment is pushed and the copied text returned only when
// the value is text; otherwise none and nothing pushed. The field name must
// live as long as the program.
std::optional<LocatedText> decode_optional_text_field(LoweringContext& context,
                                                      const LocatedPath& parent,
                                                      std::uint64_t mapping,
                                                      std::string_view field);
// The same reader for identifier-valued fields.
std::optional<LocatedText> decode_optional_identifier_field(LoweringContext& context,
                                                            const LocatedPath& parent,
                                                            std::uint64_t mapping,
                                                            std::string_view field);

// The text items of a list field, each at its position among all items
// (items of other kinds are skipped but counted). The field's segment is
// pushed when it is written with a value other than null; a value that is
// not a sequence gives an empty list.
std::vector<LocatedText> decode_text_list_field(LoweringContext& context, const LocatedPath& parent,
                                                std::uint64_t mapping, std::string_view field);

// A scalar field as written, null included (its segment pushed); Absent
// with nothing pushed when the field is not written.
LocatedScalar decode_optional_scalar_field(LoweringContext& context, const LocatedPath& parent,
                                           std::uint64_t mapping, std::string_view field);

// The scalar a node holds, at `location`: null, bool, integer (its canonical
// text), float, text, or Other for a sequence or mapping.
LocatedScalar scalar_of_node(const LoweringContext& context, std::uint64_t node,
                             const LocatedPath& location);

// The names of `names` the mapping writes as text keys, in the mapping's
// entry order; the returned views are the list's own texts.
std::vector<std::string_view> collect_declared_keys(const LoweringContext& context,
                                                    std::uint64_t mapping,
                                                    std::span<const std::string_view> names);

// The boolean a field is written with; false when not written or not a bool.
bool decode_bool_field(const LoweringContext& context, std::uint64_t mapping,
                       std::string_view field);
// Whether a field is written as exactly the text `word`.
bool field_is_word(const LoweringContext& context, std::uint64_t mapping, std::string_view field,
                   std::string_view word);

}  // namespace quelt
