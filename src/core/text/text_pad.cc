/*
 * Turns one cell into a padding plan and then carries the plan out. A width text accepted at
 * binding becomes a PadOperation; scalar_text_for_pad uses it to work out the spaces and the byte
 * total for a cell, and apply_text_pad reserves that total once and fills it. The width counts
 * characters while the total counts bytes, so the two are kept apart. A failed conversion travels
 * inside the request and must be taken out before apply_text_pad is called.
 */
#include "core/text/text_pad.h"

#include <limits>

#include "core/diagnostic/context_diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {

std::expected<PadOperation, PadWidthRefusal> check_pad_width_text(std::string_view source,
                                                                  std::string_view spec_path,
                                                                  std::string_view width) {
  if (source.empty() || spec_path.empty()) return std::unexpected(PadWidthRefusal::NotCanonical);
  const auto integer = read_canonical_integer(width);
  if (!integer) return std::unexpected(PadWidthRefusal::NotCanonical);
  if (integer->sign != IntegerSign::Positive) return std::unexpected(PadWidthRefusal::NotPositive);
  return PadOperation{integer->magnitude, std::string(source), std::string(spec_path)};
}

std::optional<Diagnostic> pad_width_diagnostic(PadWidthRefusal refusal,
                                               std::string_view spec_path) {
  if (refusal != PadWidthRefusal::NotPositive || spec_path.empty()) return std::nullopt;
  return single_context_diagnostic(DiagnosticKind::StrPadWidth, std::string(spec_path) + ".width",
                                   "expected", "a positive integer width");
}

PadRequest scalar_text_for_pad(const PadOperation& operation, const CellRef& value) {
  if (std::holds_alternative<Missing>(value)) return PadMissing{};
  PadText request;
  if (const auto* text = std::get_if<std::string_view>(&value)) {
    // The view borrows the cell's characters, so the request must be applied while the cell's text
    // is still alive.
    request.text = *text;
  } else {
    ScalarConversion conversion = convert_scalar(own_cell(value), ColumnType::Str);
    if (!conversion.converted()) return conversion;
    OwnedCell cell = std::move(conversion).take_cell();
    auto* converted = std::get_if<std::string>(&cell);
    QUELT_CHECK(converted != nullptr, "a conversion to str yields text");
    request.text = std::move(*converted);
  }
  if (!operation.width.fits) {
    request.total = std::numeric_limits<std::uint64_t>::max();
    return request;
  }
  const std::string_view text =
      std::visit([](const auto& t) { return std::string_view(t); }, request.text);
  const std::uint64_t chars = count_text_chars(text);
  // A text already at or over the width gets no spaces, which also keeps the unsigned subtraction
  // from wrapping. For "é" (one character, two bytes) and width 4 this gives 3 spaces and a total
  // of 5 bytes.
  request.pad_count = operation.width.value > chars ? operation.width.value - chars : 0;
  request.representable = !__builtin_add_overflow(static_cast<std::uint64_t>(text.size()),
                                                  request.pad_count, &request.total);
  // On overflow the builtin has stored the wrapped sum, so it is replaced by the largest value
  // before apply_text_pad reports it.
  if (!request.representable) request.total = std::numeric_limits<std::uint64_t>::max();
  return request;
}

std::expected<OwnedCell, TextResourceError> apply_text_pad(PadRequest request) {
  if (std::holds_alternative<PadMissing>(request)) return OwnedCell{Missing{}};
  auto* pad = std::get_if<PadText>(&request);
  QUELT_CHECK(pad != nullptr, "a failed conversion is reported before padding");
  if (!pad->representable) {
    return std::unexpected(
        TextResourceError{TextResourceError::Kind::CapacityOverflow, pad->total});
  }
  if (pad->pad_count == 0) {
    // A converted text is moved out without a copy; a borrowed one is copied because the result
    // has to own its text.
    if (auto* owned = std::get_if<std::string>(&pad->text)) return OwnedCell{std::move(*owned)};
    return OwnedCell{std::string(std::get<std::string_view>(pad->text))};
  }
  QUELT_ASSIGN_OR_RETURN(std::string out, reserve_text_value(pad->total));
  out.append(static_cast<std::size_t>(pad->pad_count), ' ');
  std::visit([&out](const auto& t) { out.append(t); }, pad->text);
  QUELT_CHECK_EQ(out.size(), pad->total, "representable required output");
  return OwnedCell{std::move(out)};
}

}  // namespace quelt
