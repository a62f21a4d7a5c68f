// Readers that turn document scalars into typed values, recording a finding
// for a node they cannot read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/value/owned_cell.h"

namespace quelt {

struct DecodeContext;

// A signed decimal integer: an optional "+" or "-", then ASCII digits only,
// within the signed 64-bit range.
std::optional<std::int64_t> read_decimal_integer_text(std::string_view text);

// A scalar by the node's shape: null is Missing, bool Bool, integer Int (a
// BadInteger finding with the text when out of range), a finite float Float
// (a non-finite one Missing, silently), text Str. A mapping is a date
// ({date: ...}) or, without "date", a date-time ({datetime: ...}), with a
// BadDate or BadDateTime finding at the mapping when the text does not
// parse; a mapping with neither key, a sequence, or an index beyond the
// document gives an InvalidField finding. Every failure gives Missing.
OwnedCell decode_scalar_value_node(DecodeContext& context, std::uint64_t node,
                                   std::string_view path);

// The Int read by decode_scalar_value_node, or none; a node of another kind
// gets one InvalidField finding unless the scalar reader already recorded
// one.
std::optional<std::int64_t> decode_integer_node(DecodeContext& context, std::uint64_t node,
                                                std::string_view path);

// A scalar where a kind is declared: with date or datetime declared, a text
// node is parsed as such (BadDate or BadDateTime with the text on refusal);
// a mapping gives an InvalidField finding whatever the declared kind; any
// other node is read by decode_scalar_value_node. The result's kind is not
// compared with the declared one here.
OwnedCell decode_typed_scalar_node(DecodeContext& context, std::uint64_t node,
                                   std::string_view path, std::optional<ValueKind> declared);

}  // namespace quelt
