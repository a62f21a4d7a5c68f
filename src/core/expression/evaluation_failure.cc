/*
 * Holds the single definitions of the cause variant's special members and comparison, and the text
 * form of a route step.
 */
#include "core/expression/evaluation_failure.h"

#include <type_traits>

#include "core/internal_error.h"

namespace quelt {

// The moves below are declared noexcept by hand; if an alternative's move could throw, the program
// would terminate, so the base variant is checked here.
static_assert(std::is_nothrow_move_constructible_v<EvaluationCause::variant> &&
              std::is_nothrow_move_assignable_v<EvaluationCause::variant>);

EvaluationCause::EvaluationCause() = default;
EvaluationCause::EvaluationCause(const EvaluationCause&) = default;
EvaluationCause::EvaluationCause(EvaluationCause&&) noexcept = default;
EvaluationCause& EvaluationCause::operator=(const EvaluationCause&) = default;
EvaluationCause& EvaluationCause::operator=(EvaluationCause&&) noexcept = default;
EvaluationCause::~EvaluationCause() = default;
bool operator==(const EvaluationCause&, const EvaluationCause&) = default;

std::string operand_route_segment_text(RouteStep step) {
  switch (step.tag) {
    case RouteTag::Child:
      return "Child";
    case RouteTag::Left:
      return "Left";
    case RouteTag::Right:
      return "Right";
    case RouteTag::Value:
      return "Value";
    case RouteTag::Item:
      return "Item(" + std::to_string(step.position) + ")";
    case RouteTag::Lower:
      return "Lower";
    case RouteTag::RepeatedValue:
      return "RepeatedValue";
    case RouteTag::Upper:
      return "Upper";
    case RouteTag::Pattern:
      return "Pattern";
    // The value evaluator's steps are lower case, so the left operand of an addition reads "left"
    // and that of a comparison "Left".
    case RouteTag::Unary:
      return "unary";
    case RouteTag::ValueLeft:
      return "left";
    case RouteTag::ValueRight:
      return "right";
  }
  // Reached only by a tag value outside the enumerators, since each of them returns above.
  internal_error("a route tag in range");
}

}  // namespace quelt
