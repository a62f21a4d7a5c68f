/*
 * Renders plan ids, plan steps and resolution errors as one-line texts for messages. The overloads
 * build on each other: an error's text can hold a step's text, which can hold an id's text. Steps
 * and errors are variants, so their overloads visit the active alternative and choose its format
 * at compile time.
 */
#include "core/plan/plan_records.h"

#include <type_traits>

#include "core/diagnostic/record_text.h"

namespace quelt {

namespace {

template <typename Id>
std::string id_text(std::string_view name, Id id) {
  return unnamed_record_text(name, {std::to_string(id.value)});
}

}  // namespace

// Defaulting compares the variant base, so two steps are equal only if they hold the same
// alternative with equal members: Driver and Filter differ even when both name template 3.
bool operator==(const RowStage&, const RowStage&) = default;

std::string record_text(TemplateId id) { return id_text("TemplateId", id); }
std::string record_text(ColumnId id) { return id_text("ColumnId", id); }
std::string record_text(BindingId id) { return id_text("BindingId", id); }
std::string record_text(CheckId id) { return id_text("CheckId", id); }

std::string record_text(const RowStage& stage) {
  using namespace row_stage;
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        // decltype(s) is a const reference, and decay_t reduces it to the bare struct type;
        // without that no is_same_v test here would match.
        if constexpr (std::is_same_v<S, Admit>) {
          return "Admit";
        } else if constexpr (std::is_same_v<S, VerifyIntermediates>) {
          return named_record_text("VerifyIntermediates",
                                   {{"self_rows", bool_record_text(s.self_rows)}});
        } else if constexpr (std::is_same_v<S, KeyGrain>) {
          return "KeyGrain";
        } else if constexpr (std::is_same_v<S, Driver>) {
          return unnamed_record_text("Driver", {record_text(s.row_template)});
        } else if constexpr (std::is_same_v<S, Row>) {
          return unnamed_record_text("Row", {record_text(s.binding)});
        } else if constexpr (std::is_same_v<S, Filter>) {
          return unnamed_record_text("Filter", {record_text(s.row_template)});
        } else if constexpr (std::is_same_v<S, Window>) {
          return unnamed_record_text("Window", {record_text(s.binding)});
        } else if constexpr (std::is_same_v<S, PostwindowFilter>) {
          return unnamed_record_text("PostwindowFilter", {record_text(s.row_template)});
        } else if constexpr (std::is_same_v<S, PublishSelf>) {
          return unnamed_record_text("PublishSelf", {record_text(s.row_template)});
        } else if constexpr (std::is_same_v<S, Column>) {
          return unnamed_record_text("Column", {record_text(s.column)});
        } else if constexpr (std::is_same_v<S, Checks>) {
          return unnamed_record_text("Checks", {record_text(s.check)});
        } else if constexpr (std::is_same_v<S, UnobservedFilterTypes>) {
          return "UnobservedFilterTypes";
        } else if constexpr (std::is_same_v<S, OutputKeys>) {
          return "OutputKeys";
        } else {
          // An alternative added to RowStage without a branch above stops the build here instead
          // of being printed as "Order".
          static_assert(std::is_same_v<S, Order>);
          return "Order";
        }
      },
      stage);
}

std::string record_text(const ResolutionError& error) {
  using namespace resolution_error;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        // Takes the text by value and extends that copy; an empty spec_path leaves it as it was,
        // so an unplaced error shows no place.
        const auto place = [&](std::string text) {
          if (!e.spec_path.empty()) text.append(" (at ").append(e.spec_path).append(")");
          return text;
        };
        if constexpr (std::is_same_v<E, Capacity>) {
          return place("Capacity");
        } else if constexpr (std::is_same_v<E, Unsupported>) {
          // The place is added before quoting, so it lands inside the quotes; the other two
          // branches add it after the finished record.
          return unnamed_record_text("Unsupported", {quoted_record_text(place(e.text))});
        } else {
          // This branch has no type assertion: a further alternative would land here and compile
          // only if it had the region, position, step and read members.
          return place(named_record_text("Topology", {{"region", std::to_string(e.region)},
                                                      {"position", std::to_string(e.position)},
                                                      {"step", record_text(e.step)},
                                                      {"read", quoted_record_text(e.read)}}));
        }
      },
      error);
}

}  // namespace quelt
