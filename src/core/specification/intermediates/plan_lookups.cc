/*
 * Helpers for planning lookups: they resolve dotted names to planned intermediates, give the
 * readability and type code of donor fields, infer the kinds of match values and choose the unit
 * of a nearest selection. They keep no state and work on the plans, schemas and catalog passed in.
 * Where a type cannot be determined they answer an unknown code or all kinds instead of failing.
 * Another group wraps unknown-reference findings as withheld when the name's prefix belongs to a
 * withheld intermediate.
 */
#include "core/specification/intermediates/plan_lookups.h"

#include <algorithm>
#include <array>

#include "core/ast/specification.h"
#include "core/calls/operand_reports.h"
#include "core/calls/temporal_options.h"
#include "core/expression/typing_scope.h"
#include "core/internal_error.h"
#include "core/specification/finding_cause.h"
#include "core/specification/value_kind_inference.h"

namespace quelt {

namespace {

// The kinds of the names an expression reads, as the typing catalog
// declares them.
class CatalogKinds final : public KindResolver {
 public:
  // Keeps a reference to the catalog, so the resolver must not outlive it. match_value_kinds uses
  // it as a local for one inference.
  explicit CatalogKinds(const TypingScope& catalog) : catalog_(catalog) {}
  // An undeclared name answers all kinds, so the inference does not narrow on a type nobody
  // declared.
  ValueKinds reference_kinds(const KindReference& reference) override {
    const std::optional<ColumnType> type = lookup_identifier_type(catalog_, reference.name);
    return type ? value_kinds_of(*type) : ValueKinds::all();
  }
  // Nothing is known here about individual nodes, so they are left unconstrained.
  ValueKinds node_kinds(AstNodeId) override { return ValueKinds::all(); }

 private:
  const TypingScope& catalog_;
};

}  // namespace

// Splits at the first dot, so "orders.customer.id" gives the plan orders and the rest
// "customer.id". A name without a dot, or with a prefix that is no plain intermediate, resolves to
// nothing. The rest is a view into name and is valid only as long as its text.
std::optional<SourcePrefix> resolve_source_prefix(std::span<const IntermediatePlan> plans,
                                                  std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = name.substr(0, dot);
  for (std::size_t position = 0; position < plans.size(); ++position) {
    if (plans[position].id == prefix && !plans[position].is_pair()) {
      return SourcePrefix{position, name.substr(dot + 1)};
    }
  }
  return std::nullopt;
}

bool is_plain_intermediate(std::span<const IntermediatePlan> plans, std::string_view id) {
  return std::ranges::any_of(
      plans, [&](const IntermediatePlan& plan) { return plan.id == id && !plan.is_pair(); });
}

// Dataset positions below input_count are inputs. With three inputs, position 2 is returned, while
// position 3 and sources of another form answer nothing.
std::optional<std::uint64_t> intermediate_input_position(const IntermediatePlans& plans,
                                                         std::string_view id) {
  const auto found = std::ranges::find_if(
      plans.plans, [&](const IntermediatePlan& plan) { return plan.id == id; });
  if (found == plans.plans.end()) return std::nullopt;
  const auto* dataset = std::get_if<PlannedDataset>(&found->source);
  if (dataset == nullptr || dataset->position >= plans.input_count) return std::nullopt;
  return dataset->position;
}

std::string intermediate_key_path(const SpecPathArena& arena,
                                  const IntermediateDeclaration& intermediate) {
  return render_spec_path(arena, intermediate.location.path) + ".key";
}

// Wraps a finding only if it is an unknown reference whose text before the first dot is a withheld
// id. With orders withheld, "orders.total" is wrapped, while "total" and "items.total" are
// returned unchanged. The original finding is kept inside the wrapper.
FindingCause withhold_intermediate_reference(FindingCause finding,
                                             std::span<const std::string> withheld_ids) {
  const auto* unknown = std::get_if<finding_cause::UnknownReference>(&finding);
  if (unknown == nullptr) return finding;
  const std::size_t dot = unknown->name.find('.');
  if (dot == std::string::npos) return finding;
  const std::string_view prefix = std::string_view(unknown->name).substr(0, dot);
  if (std::ranges::find(withheld_ids, prefix) == withheld_ids.end()) return finding;
  // Both unknown and prefix point into finding, so the move has to come after their last use.
  return FindingCause(finding_cause::Withheld(std::move(finding)));
}

// Replaces the findings in place, so their number and order stay the same.
void withhold_intermediate_references(std::span<FindingCause> findings,
                                      std::span<const std::string> withheld_ids) {
  if (withheld_ids.empty()) return;
  for (FindingCause& finding : findings) {
    FindingCause kept = std::move(finding);
    finding = withhold_intermediate_reference(std::move(kept), withheld_ids);
  }
}

// Restrictions apply only to the declared columns of a SELF donor. With four declared columns,
// position 5 is readable, while position 2 is readable only if readable_self lists it. A null list
// makes all declared columns unreadable.
bool donor_field_readable(bool self_donor, const std::vector<std::uint64_t>* readable_self,
                          std::uint64_t declared_columns, std::uint64_t position) {
  if (!self_donor || position >= declared_columns) return true;
  return readable_self != nullptr &&
         std::ranges::find(*readable_self, position) != readable_self->end();
}

// Takes the type code from the first source available: the plan's own codes, then the schema of
// the input, then the declared columns. A present plan_codes wins even if an input is given.
std::uint8_t donor_field_type(const std::vector<std::uint8_t>* plan_codes,
                              std::optional<std::uint64_t> input,
                              std::span<const std::vector<std::uint8_t>> input_schemas,
                              std::span<const std::uint8_t> declared_columns,
                              std::uint64_t position) {
  constexpr std::uint8_t kUnknownType = 5;
  // A position past the end yields the unknown code instead of reading out of range: with two
  // codes, position 2 answers 5.
  const auto code_at = [&](std::span<const std::uint8_t> codes) {
    return position < codes.size() ? codes[position] : kUnknownType;
  };
  if (plan_codes != nullptr) return code_at(*plan_codes);
  if (!input) return code_at(declared_columns);
  // Unlike the field position, the input position has no fallback and must lie within the schemas.
  QUELT_CHECK_LT(*input, input_schemas.size(), "a donor input position is within the schemas");
  return code_at(input_schemas[*input]);
}

// Forms 0 and 1 carry a name and take the type the catalog declares for it. Higher forms ignore
// the name and infer the kinds from the expression at the node.
ValueKinds match_value_kinds(const MatchValue& value, const AstTree& tree,
                             const TypingScope& catalog, const OperationKinds& operations) {
  if (value.form <= 1) {
    const std::optional<ColumnType> type = lookup_identifier_type(catalog, value.name);
    return type ? value_kinds_of(*type) : ValueKinds::all();
  }
  CatalogKinds kinds(catalog);
  return infer_expression_kinds(tree, value.node, ScopeResolution{}, kinds, operations);
}

// Datetime sources measure elapsed time, date sources count calendar units. Day is allowed for
// both but gives a different type of unit, so datetime_source must match the kind of the source
// field. Any other combination falls out of the switch to the report at the end.
std::variant<NearestUnit, Diagnostic> check_nearest_unit(bool datetime_source, DurationUnit unit,
                                                         std::string_view nearest_path) {
  if (datetime_source) {
    switch (unit) {
      case DurationUnit::Second:
        return NearestUnit{ElapsedUnit::Second};
      case DurationUnit::Minute:
        return NearestUnit{ElapsedUnit::Minute};
      case DurationUnit::Hour:
        return NearestUnit{ElapsedUnit::Hour};
      case DurationUnit::Day:
        return NearestUnit{ElapsedUnit::Day};
      default:
        break;
    }
  } else {
    switch (unit) {
      case DurationUnit::Day:
        return NearestUnit{CalendarUnit::Day};
      case DurationUnit::Week:
        return NearestUnit{CalendarUnit::Week};
      case DurationUnit::Month:
        return NearestUnit{CalendarUnit::Month};
      case DurationUnit::Year:
        return NearestUnit{CalendarUnit::Year};
      default:
        break;
    }
  }
  // Indexed by the numeric value of DurationUnit, so the words must stay in the order of its
  // enumerators. A value past the table gives an empty word.
  static constexpr std::array<std::string_view, 7> kUnitWords = {
      "day", "week", "month", "year", "second", "minute", "hour"};
  const std::size_t index = static_cast<std::size_t>(unit);
  const std::string_view word = index < kUnitWords.size() ? kUnitWords[index] : "";
  // The permitted words repeat the cases of the switches above and have to change with them. A
  // datetime source with the unit week is told second, minute, hour and day.
  const std::vector<std::string_view> permitted =
      datetime_source ? std::vector<std::string_view>{"second", "minute", "hour", "day"}
                      : std::vector<std::string_view>{"day", "week", "month", "year"};
  return report_value_not_permitted(std::string(nearest_path) + ".unit", word, permitted);
}

}  // namespace quelt
