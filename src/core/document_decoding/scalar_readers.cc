/*
 * Decodes scalar nodes into cells. decode_scalar_value_node picks the reading by node kind and
 * sends mappings on to the date and datetime readers; decode_integer_node and
 * decode_typed_scalar_node wrap it with narrower demands. Missing is the answer both for a null
 * and for a failed read, so callers that must tell them apart have to compare the number of
 * findings before and after.
 */
#include "core/document_decoding/scalar_readers.h"

#include <charconv>
#include <cmath>
#include <string>

#include "core/document_decoding/decode_finding.h"
#include "core/document_decoding/decoding_field_readers.h"
#include "core/document/document.h"
#include "core/value/iso_date.h"

namespace quelt {

namespace {

// A {date: ...} or {datetime: ...} mapping, read with the parser of its key.
template <typename Parse>
OwnedCell decode_dated_mapping(DecodeContext& context, std::uint64_t mapping, std::uint64_t value,
                               std::string_view path, Parse parse, DecodeFindingKind refusal) {
  const DocumentNode& node = context.document.node(value);
  // Remembered because a node that is not text reads as an empty text below, which must not be
  // reported as the offending text.
  const bool is_text = node.kind() == DocumentNodeKind::Text;
  // Records a finding at the value when it is not text. If the parser then refuses the empty text,
  // a second finding follows, this time at the mapping.
  const std::string text = require_text_node(context, value, path);
  auto parsed = parse(text);
  if (parsed) return OwnedCell(*parsed);
  if (is_text) {
    record_decode_finding_with_detail(context, path, mapping, refusal, text);
  } else {
    record_decode_finding(context, path, mapping, refusal);
  }
  return Missing{};
}

OwnedCell decode_scalar_mapping(DecodeContext& context, std::uint64_t mapping,
                                std::string_view path) {
  // "date" is looked up first and decides alone: with both keys present "datetime" is not read,
  // even when the date is refused. Other keys in the mapping are ignored.
  if (const auto date = find_mapping_field(context.document, mapping, "date")) {
    return decode_dated_mapping(
        context, mapping, *date, path, [](std::string_view t) { return parse_iso_date(t); },
        DecodeFindingKind::BadDate);
  }
  if (const auto datetime = find_mapping_field(context.document, mapping, "datetime")) {
    return decode_dated_mapping(
        context, mapping, *datetime, path, [](std::string_view t) { return parse_iso_datetime(t); },
        DecodeFindingKind::BadDateTime);
  }
  record_decode_finding(context, path, mapping, DecodeFindingKind::InvalidField);
  return Missing{};
}

}  // namespace

std::optional<std::int64_t> read_decimal_integer_text(std::string_view text) {
  // from_chars reads a leading "-" but no "+"; after a "+" a digit must
  // follow (no second sign).
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed. An out-of-range number such as 9223372036854775808 sets the error,
  // while "12x" parses as 12 without one and is caught only because end stops at the "x".
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

OwnedCell decode_scalar_value_node(DecodeContext& context, std::uint64_t node,
                                   std::string_view path) {
  // Looked up with the range check, so a bad index becomes a finding.
  const DocumentNode* found = decoded_node(context.document, node);
  if (found == nullptr) {
    record_decode_finding(context, path, node, DecodeFindingKind::InvalidField);
    return Missing{};
  }
  switch (found->kind()) {
    case DocumentNodeKind::Null:
      return Missing{};
    case DocumentNodeKind::Bool:
      return found->bool_value();
    case DocumentNodeKind::Integer: {
      const std::string_view text = found->integer_text();
      if (const auto value = read_decimal_integer_text(text)) return *value;
      // An integer node holds its number as text, so one beyond 64 bits gets this far and is
      // reported with its digits.
      record_decode_finding_with_detail(context, path, node, DecodeFindingKind::BadInteger,
                                        std::string(text));
      return Missing{};
    }
    case DocumentNodeKind::Float: {
      const double value = found->float_value();
      // An infinity or NaN counts as a missing value and leaves no finding.
      if (!std::isfinite(value)) return Missing{};
      return value;
    }
    case DocumentNodeKind::Text:
      // Text stays text here, even when it looks like a date or a number; only
      // decode_typed_scalar_node parses bare date texts.
      return std::string(found->text_value());
    case DocumentNodeKind::Mapping:
      return decode_scalar_mapping(context, node, path);
    case DocumentNodeKind::Sequence:
      // Leaves the switch for the shared finding below.
      break;
  }
  record_decode_finding(context, path, node, DecodeFindingKind::InvalidField);
  return Missing{};
}

std::optional<std::int64_t> decode_integer_node(DecodeContext& context, std::uint64_t node,
                                                std::string_view path) {
  // The count tells whether the decoding has already complained. An integer too large for 64 bits
  // has its BadInteger finding and gets no second one, while a null, a bool, a plain text or a
  // float such as 3.0 decodes quietly and needs the finding added here.
  const std::size_t before = context.findings.size();
  const OwnedCell cell = decode_scalar_value_node(context, node, path);
  if (const auto* value = std::get_if<std::int64_t>(&cell)) return *value;
  if (context.findings.size() == before) {
    record_decode_finding(context, path, node, DecodeFindingKind::InvalidField);
  }
  return std::nullopt;
}

OwnedCell decode_typed_scalar_node(DecodeContext& context, std::uint64_t node,
                                   std::string_view path, std::optional<ValueKind> declared) {
  const DocumentNode* found = decoded_node(context.document, node);
  // The declared kind matters only for text declared as a date or datetime. Without a declared
  // kind both comparisons are false and the text is read as it stands.
  if (found != nullptr && found->kind() == DocumentNodeKind::Text &&
      (declared == ValueKind::Date || declared == ValueKind::DateTime)) {
    const std::string_view text = found->text_value();
    if (declared == ValueKind::Date) {
      if (const auto date = parse_iso_date(text)) return *date;
      record_decode_finding_with_detail(context, path, node, DecodeFindingKind::BadDate,
                                        std::string(text));
    } else {
      if (const auto datetime = parse_iso_datetime(text)) return *datetime;
      record_decode_finding_with_detail(context, path, node, DecodeFindingKind::BadDateTime,
                                        std::string(text));
    }
    return Missing{};
  }
  // Refused before the general reader is called, since that would accept a {date: ...} or
  // {datetime: ...} mapping; here a date has to be written as bare text.
  if (found != nullptr && found->kind() == DocumentNodeKind::Mapping) {
    record_decode_finding(context, path, node, DecodeFindingKind::InvalidField);
    return Missing{};
  }
  // The result is not checked against the declared kind: a text declared as int comes back as text
  // with no finding, so the caller has to compare the two.
  return decode_scalar_value_node(context, node, path);
}

}  // namespace quelt
