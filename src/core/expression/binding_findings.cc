/*
 * Checks the literal texts of function arguments and renders binding findings as record text. The
 * checks answer with a failure kind, or with none when the text can be read, and discard the value
 * they parse. The rendering is layered: a function finding embeds the text of its cause, and a
 * scalar cause embeds the name of its failure kind. Variants are rendered by one visitor each,
 * whose last branch takes the alternative not named before it.
 */
#include "core/expression/binding_findings.h"

#include <algorithm>
#include <charconv>
#include <type_traits>

#include "core/diagnostic/record_text.h"
#include "core/internal_error.h"
#include "core/value/iso_date.h"

namespace quelt {

namespace {

// The text is quoted before it is wrapped, so a present text that reads None still differs from an
// absent one.
std::string optional_text_record(const std::optional<std::string>& text) {
  if (!text) return optional_record_text(std::nullopt);
  return optional_record_text(quoted_record_text(*text));
}

std::string finding_type_text(ValueType type) { return std::string(value_type_record_name(type)); }

}  // namespace

// The move operations below are declared noexcept, so a throwing move would end the program. An
// alternative whose move may throw stops the build here instead.
static_assert(std::is_nothrow_move_constructible_v<FunctionFindingCause::variant> &&
              std::is_nothrow_move_assignable_v<FunctionFindingCause::variant>);

// A default-constructed cause holds the variant's first alternative, UnknownFunction; reordering
// the alternatives would change that.
FunctionFindingCause::FunctionFindingCause() = default;
FunctionFindingCause::FunctionFindingCause(const FunctionFindingCause&) = default;
FunctionFindingCause::FunctionFindingCause(FunctionFindingCause&&) noexcept = default;
FunctionFindingCause& FunctionFindingCause::operator=(const FunctionFindingCause&) = default;
FunctionFindingCause& FunctionFindingCause::operator=(FunctionFindingCause&&) noexcept = default;
FunctionFindingCause::~FunctionFindingCause() = default;
// Two causes are equal when they hold the same alternative with equal contents.
bool operator==(const FunctionFindingCause&, const FunctionFindingCause&) = default;

std::optional<ScalarFailure> integer_argument_failure(std::string_view text) {
  std::string_view digits = text;
  // At most one sign is removed, so "+-5" leaves "-5" and fails the digit test, while "+" and the
  // empty text leave nothing and fail as well.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  const bool all_digits =
      !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  // Past this point the text holds at least one digit, which is what makes text.front() below
  // valid. Malformed texts and numbers out of range share this one failure kind.
  if (!all_digits) return ScalarFailure::IntegerRange;
  // A "+" is not part of what from_chars reads; the digits alone are.
  const std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  // The minus stays in the parsed text because the negative range reaches one further:
  // "-9223372036854775808" is accepted, whereas "9223372036854775808" sets a range error and is
  // refused.
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc{} || end != number.data() + number.size()) {
    return ScalarFailure::IntegerRange;
  }
  return std::nullopt;
}

std::optional<ScalarFailure> date_argument_failure(std::string_view text) {
  // The parsed date is dropped; the caller learns just whether the text can be read.
  if (!parse_iso_date(text)) return ScalarFailure::InvalidDate;
  return std::nullopt;
}

std::optional<ScalarFailure> datetime_argument_failure(std::string_view text) {
  if (!parse_iso_datetime(text)) return ScalarFailure::InvalidDateTime;
  return std::nullopt;
}

std::string_view scalar_failure_record_name(ScalarFailure failure) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when one is added. A value outside the enumeration falls through to the internal error.
  switch (failure) {
    case ScalarFailure::NormalizedShape:
      return "NormalizedShape";
    case ScalarFailure::IntegerRange:
      return "IntegerRange";
    case ScalarFailure::InvalidDate:
      return "InvalidDate";
    case ScalarFailure::InvalidDateTime:
      return "InvalidDateTime";
  }
  internal_error("a scalar failure has a record name");
}

std::string record_text(const FunctionFindingCause& cause) {
  using namespace function_finding_cause;
  // Causes without fields render as their bare name, the others as a record around their fields. A
  // reference named x gives UnknownReference("x").
  return std::visit(
      [](const auto& c) -> std::string {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, UnknownFunction>) {
          return "UnknownFunction";
        } else if constexpr (std::is_same_v<C, MissingImplementation>) {
          return unnamed_record_text("MissingImplementation",
                                     {c.language == FunctionLanguage::Python ? "Python" : "R"});
        } else if constexpr (std::is_same_v<C, NoProject>) {
          return "NoProject";
        } else if constexpr (std::is_same_v<C, UnknownReference>) {
          return unnamed_record_text("UnknownReference", {quoted_record_text(c.name)});
        } else if constexpr (std::is_same_v<C, RowPhase>) {
          return named_record_text("RowPhase", {{"identifier", quoted_record_text(c.identifier)},
                                                {"row", quoted_record_text(c.row)}});
        } else if constexpr (std::is_same_v<C, UnknownArgument>) {
          return "UnknownArgument";
        } else if constexpr (std::is_same_v<C, DuplicateArgument>) {
          return "DuplicateArgument";
        } else if constexpr (std::is_same_v<C, MissingRequiredArgument>) {
          return "MissingRequiredArgument";
        } else if constexpr (std::is_same_v<C, ArgumentType>) {
          return named_record_text("ArgumentType", {{"expected", finding_type_text(c.expected)},
                                                    {"actual", finding_type_text(c.actual)}});
        } else {
          // Scalar is the alternative left over. A new alternative without its own branch would
          // land here and fail to compile unless it also had fitting kind and value members.
          return named_record_text("Scalar",
                                   {{"kind", std::string(scalar_failure_record_name(c.kind))},
                                    {"value", optional_text_record(c.value)}});
        }
      },
      cause);
}

std::string record_text(const FunctionFinding& finding) {
  // The cause is a record already and goes in unquoted. For argument n with an unreadable integer
  // "x", the tail reads: argument: Some("n"), cause: Scalar { kind: IntegerRange, value: Some("x")
  // } }.
  return named_record_text("FunctionFinding", {{"path", quoted_record_text(finding.path)},
                                               {"function", quoted_record_text(finding.function)},
                                               {"argument", optional_text_record(finding.argument)},
                                               {"cause", record_text(finding.cause)}});
}

std::string record_text(const WindowFinding& finding) {
  using namespace window_finding;
  return std::visit(
      [](const auto& f) -> std::string {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, ZeroOffset>) {
          return named_record_text("ZeroOffset", {{"path", quoted_record_text(f.path)}});
        } else if constexpr (std::is_same_v<F, Order>) {
          return named_record_text("Order", {{"path", quoted_record_text(f.path)},
                                             {"operation", quoted_record_text(f.operation)}});
        } else {
          // Reached for RepeatedGroup, the one alternative not tested above.
          return named_record_text("RepeatedGroup",
                                   {{"path", quoted_record_text(f.path)},
                                    {"identifier", quoted_record_text(f.identifier)}});
        }
      },
      finding);
}

std::string record_text(const OutputReferenceFinding& finding) {
  using namespace output_reference_finding;
  return std::visit(
      [](const auto& f) -> std::string {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, UnknownField>) {
          return "UnknownField";
        } else if constexpr (std::is_same_v<F, UnresolvableName>) {
          // Positions are written as plain decimal numbers, so dataset 2 gives UnresolvableName {
          // dataset: 2 }.
          return named_record_text("UnresolvableName", {{"dataset", std::to_string(f.dataset)}});
        } else if constexpr (std::is_same_v<F, PhaseBoundary>) {
          return named_record_text("PhaseBoundary", {{"column", std::to_string(f.column)}});
        } else {
          // The remaining alternative is IncompatibleInputType. Its column types appear by record
          // name without quotes, unlike the free texts of other findings.
          return named_record_text(
              "IncompatibleInputType",
              {{"expected", std::string(column_type_record_name(f.expected))},
               {"actual", std::string(column_type_record_name(f.actual))}});
        }
      },
      finding);
}

std::string record_text(const LookupFinding& finding) {
  // The diagnostic renders itself, and its record is wrapped without quoting.
  return unnamed_record_text("LookupFinding", {diagnostic_record_text(finding.diagnostic)});
}

}  // namespace quelt
