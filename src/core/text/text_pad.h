// str_pad: a value turned into text and padded on the left with spaces to a
// declared width in characters (never truncated). The width is checked once
// when the specification is bound; values are padded one at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/numeric/declared_count.h"
#include "core/diagnostic/diagnostic.h"
#include "core/text/text_chars.h"
#include "core/value/owned_cell.h"
#include "core/conversion/scalar_conversion.h"

namespace quelt {

struct PadOperation {
  // `fits` is false when the declared width exceeds 18446744073709551615.
  DeclaredCount width;
  std::string source;
  std::string spec_path;
};

enum class PadWidthRefusal : std::uint8_t {
  // The width is "0" or negative.
  NotPositive,
  // Not a canonical integer text, or an empty source or spec path text.
  NotCanonical,
};

std::expected<PadOperation, PadWidthRefusal> check_pad_width_text(std::string_view source,
                                                                  std::string_view spec_path,
                                                                  std::string_view width);

// StrPadWidth at `spec_path` + ".width" for NotPositive; nothing otherwise or
// for an empty spec path text.
std::optional<Diagnostic> pad_width_diagnostic(PadWidthRefusal refusal, std::string_view spec_path);

// One value on its way to padding.
struct PadMissing {};
// The value's text with the number of spaces to put before it and the total
// byte length; not representable when the width does not fit in 64 bits or
// the total overflows.
struct PadText {
  std::variant<std::string_view, std::string> text;
  std::uint64_t pad_count = 0;
  std::uint64_t total = 0;
  bool representable = false;
};
// The value could not become text (a bool): the failed conversion.
using PadRequest = std::variant<PadMissing, ScalarConversion, PadText>;

// A text is used as it is (borrowed); an int, float, date or datetime is
// converted to its text.
PadRequest scalar_text_for_pad(const PadOperation& operation, const CellRef& value);

// Missing, or the padded text; a request that is not representable fails
// with CapacityOverflow, and one longer than kMaxTextValueBytes with
// MemoryExhausted, before anything is allocated. A conversion failure is
// the caller's to report and never reaches here.
std::expected<OwnedCell, TextResourceError> apply_text_pad(PadRequest request);

}  // namespace quelt
