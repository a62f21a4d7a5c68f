// Values written short: a class whose one required field takes exactly the
// type of another alternative of the same union can be written as that
// field's value alone (a dataset as its path, a flag as its condition).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/schema/schema_fwd.h"

namespace quelt {

// The field of the class that a value of the alternative written as
// `alternative_text` stands for: the class's only required field, when its
// type is that one alternative with the same text. Nothing when the text
// names a class, or the class has no such field.
const ClassField* shorthand_field_of_class(const SchemaBundle& bundle,
                                           const SchemaClass& schema_class,
                                           std::string_view alternative_text);

// The text node of a mapping written as exactly {source: TEXT}; nothing for
// any other node.
std::optional<std::uint64_t> source_shorthand_value(const Document& document, std::uint64_t node);

}  // namespace quelt
