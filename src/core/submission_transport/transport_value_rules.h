// The properties of single values that a transport file cannot carry
// faithfully. SAS XPORT stores numbers as IBM hexadecimal doubles and text in
// blank-filled fixed-width fields, so an empty text reads back as missing, a
// trailing blank is lost in the padding, wide integers and floats outside the
// IBM range lose their value, and a SAS date cannot precede 1582-01-01. A
// Submission-context section also keeps every transport's text to printable
// ASCII of at most 200 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/value/owned_cell.h"

namespace quelt {

// Why a value cannot be transported. The codes are fixed.
enum class TransportReason : std::uint8_t {
  EmptyString = 0,
  Ascii = 1,
  TrailingBlank = 2,
  Length = 3,
  Integer = 4,
  Magnitude = 5,
  Date = 6,
};

// "empty_string", "ascii", "trailing_blank", "length", "integer",
// "magnitude" or "date": the "cause" of a finding.
std::string_view transport_reason_key(TransportReason reason);
// The finding's detail text of the reason.
std::string_view transport_reason_detail(TransportReason reason);
// Whether the reason is one of the text rule's (else a number or date one).
bool is_text_transport_reason(TransportReason reason);

// The longest text any transport carries in a Submission-context section.
inline constexpr std::uint64_t kTransportTextByteLimit = 200;

// In order: an empty text under `strict` (the XPORT rule); the first byte
// outside 0x20..0x7E; under `strict`, a text of 1 to 200 bytes ending in a
// blank; a text above 200 bytes.
std::optional<TransportReason> transport_text_reason(std::string_view text, bool strict);

// Integers outside [-2^53, 2^53]; floats other than zero outside
// [2^-260, 2^252) in magnitude. Other kinds have no reason.
std::optional<TransportReason> transport_number_reason(const CellRef& cell);

// Whether a date, or a date-time's date, falls before 1582-01-01.
bool precedes_sas_date_origin(const CellRef& cell);

}  // namespace quelt
