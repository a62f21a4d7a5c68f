/*
 * Turns a typing finding into record text: a visitor picks the branch for the alternative held,
 * and that branch hands the record's name and its fields, already rendered as strings, to
 * named_record_text. Types and routes go through the two local helpers, so they read alike in
 * every record. Operand texts and column names are passed through quoted_record_text.
 */
#include "core/expression/type_finding.h"

#include <type_traits>

#include "core/diagnostic/record_text.h"

namespace quelt {

namespace {

std::string type_record_text(ValueType type) { return std::string(value_type_record_name(type)); }

std::string route_record_text(const std::vector<RouteStep>& route) {
  std::vector<std::string> steps;
  steps.reserve(route.size());
  // Steps keep the order of the route, and an empty route passes on an empty list.
  for (const RouteStep step : route) steps.push_back(operand_route_segment_text(step));
  return list_record_text(steps);
}

}  // namespace

std::string record_text(const TypeFinding& finding) {
  return std::visit(
      [](const auto& f) -> std::string {
        using F = std::decay_t<decltype(f)>;
        // The alternatives have different fields, so these tests must be if constexpr: a plain if
        // would compile f.route for NumericInputType, which has no such field.
        if constexpr (std::is_same_v<F, type_finding::NumericInputType>) {
          return named_record_text("NumericInputType", {{"type", type_record_text(f.type)},
                                                        {"text", quoted_record_text(f.text)}});
        } else if constexpr (std::is_same_v<F, type_finding::PredicateIncompatiblePair>) {
          return named_record_text("PredicateIncompatiblePair",
                                   {{"left", type_record_text(f.left)},
                                    {"right", type_record_text(f.right)},
                                    {"route", route_record_text(f.route)}});
        } else if constexpr (std::is_same_v<F, type_finding::PredicateExpectedText>) {
          return named_record_text("PredicateExpectedText", {{"type", type_record_text(f.type)},
                                                             {"route", route_record_text(f.route)}});
        } else if constexpr (std::is_same_v<F, type_finding::PredicateContainsExpectedText>) {
          return named_record_text("PredicateContainsExpectedText",
                                   {{"type", type_record_text(f.type)},
                                    {"route", route_record_text(f.route)}});
        } else if constexpr (std::is_same_v<F, type_finding::ReducerInputType>) {
          return named_record_text("ReducerInputType",
                                   {{"reducer", std::string(reducer_variant_name(f.reducer))},
                                    {"type", type_record_text(f.type)},
                                    {"text", quoted_record_text(f.text)}});
        } else {
          // Takes what the tests above leave over, which is AggregateNumericOperand alone. A new
          // alternative that also has type and text would compile here and print under this name,
          // so it needs its own branch first.
          return named_record_text("AggregateNumericOperand", {{"type", type_record_text(f.type)},
                                                               {"text", quoted_record_text(f.text)}});
        }
      },
      finding);
}

}  // namespace quelt
