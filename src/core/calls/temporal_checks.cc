#include "core/calls/temporal_checks.h"

#include "core/internal_error.h"

namespace quelt {

namespace {

constexpr std::array<std::string_view, date_component_count> component_names = {
    "year", "month", "day", "hour", "minute", "second"};

}  // namespace

std::string_view date_component_name(std::size_t position) {
  QUELT_CHECK_LT(position, component_names.size(), "a date component position");
  return component_names[position];
}

std::optional<std::uint8_t> finest_given_component(const DateComponentFlags& given) {
  bool any = false;
  for (const bool flag : given) any = any || flag;
  if (!any) return std::nullopt;
  bool only_year = given[0];
  for (std::size_t i = 1; i < given.size(); ++i) only_year = only_year && !given[i];
  if (only_year) return 1;
  for (std::size_t position = date_component_count - 1; position >= 2; --position) {
    if (given[position]) return static_cast<std::uint8_t>(position + 1);
  }
  return 2;
}

std::vector<Diagnostic> check_date_text_gaps(const DateComponentFlags& given,
                                             std::string_view verb_path, std::uint8_t finest) {
  QUELT_CHECK(finest >= 1 && finest <= date_component_count,
              "a finest given date component from 1 to 6");
  const std::string_view finer = component_names[finest - 1];
  std::vector<Diagnostic> gaps;
  for (std::size_t position = 0; position + 1 < finest; ++position) {
    if (given[position]) continue;
    const std::string_view field = component_names[position];
    Diagnostic gap = new_diagnostic_at_path(DiagnosticKind::DateTextGap,
                                            std::string(verb_path) + "." + std::string(field));
    gap.with("field", json_string_value(field)).with("finer", json_string_value(finer));
    gaps.push_back(std::move(gap));
  }
  return gaps;
}

std::expected<std::vector<TemporalOperand>, OperandWithoutPath> list_temporal_operands(
    const TemporalVerbOperands& verb, std::size_t first, std::size_t last) {
  std::vector<TemporalOperand> operands;
  for (std::size_t position = first; position < last; ++position) {
    QUELT_CHECK_LT(position, verb.operand_texts.size(), "an operand position of the verb");
    TemporalOperand operand;
    if (position < verb.literals.size() && verb.literals[position]) {
      operand.value = *verb.literals[position];
    } else {
      operand.value = verb.operand_texts[position];
    }
    std::optional<std::string> path = temporal_operand_path(verb, position);
    if (!path) return std::unexpected(OperandWithoutPath{position});
    operand.path = std::move(*path);
    operands.push_back(std::move(operand));
  }
  return operands;
}

}  // namespace quelt
