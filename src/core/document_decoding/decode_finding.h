// The problems a document decoder finds.
//
// The decoders of project, function and codelist documents never stop at the
// first problem: each field reader that meets a missing or ill-shaped field
// appends a finding to the decoding's context and goes on with a neutral
// value, so that one pass reports every problem of a document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

class Document;

// The codes are fixed; the project preparation turns each kind into its own
// diagnostic.
enum class DecodeFindingKind : std::uint8_t {
  InvalidField = 0,  // missing, or of the wrong shape or an unknown value
  BadInteger = 1,    // an integer that does not read as a signed 64-bit number
  BadDate = 2,       // a date text that is no ISO date
  BadDateTime = 3,   // a date-time text that is no ISO date-time
};

struct DecodeFinding {
  // The place as the decoder spells it ("standard.name", "codelists[2].id").
  std::string path;
  // For BadInteger, BadDate and BadDateTime: the offending text, when the
  // node was text.
  std::optional<std::string> detail;
  std::uint64_t node = 0;
  DecodeFindingKind kind = DecodeFindingKind::InvalidField;
  friend bool operator==(const DecodeFinding&, const DecodeFinding&) = default;
};

// One decoding: the document it reads and the findings so far, in the order
// they were appended (never removed).
struct DecodeContext {
  explicit DecodeContext(const Document& decoded) : document(decoded) {}
  const Document& document;
  std::vector<DecodeFinding> findings;
};

void record_decode_finding(DecodeContext& context, std::string_view path, std::uint64_t node,
                           DecodeFindingKind kind);
void record_decode_finding_with_detail(DecodeContext& context, std::string_view path,
                                       std::uint64_t node, DecodeFindingKind kind,
                                       std::string detail);

}  // namespace quelt
