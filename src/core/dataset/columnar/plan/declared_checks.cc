#include "core/dataset/columnar/plan/declared_checks.h"

#include <utility>

#include "core/dataset/check_kind.h"
#include "core/dataset/columnar/plan/check_declarations.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"

namespace quelt {

std::vector<DeclaredColumnCheck> declared_column_checks(const PlanView& plan) {
  std::vector<DeclaredColumnCheck> declared;
  const std::uint64_t first_column = plan.region(0).first_column;
  for (std::uint64_t position = 0; position < plan.check_count(); ++position) {
    const PlanCheck& check = plan.check(CheckId{static_cast<std::uint32_t>(position)});
    if (!check.slot || check.slot->value < first_column) continue;
    DeclaredColumnCheck entry;
    entry.id = check.id;
    entry.column = check.slot->value - first_column;
    entry.warning = check.severity == CheckSeverity::Warning;
    if (const auto* per_value = std::get_if<check_fields::PerValue>(&check.fields)) {
      entry.check = per_value->value;
    } else if (std::holds_alternative<check_fields::NotMissing>(check.fields)) {
      entry.check.parameters = column_check::NotMissing{};
    } else if (const auto* entries = std::get_if<check_fields::ValueLevelEntries>(&check.fields)) {
      if (check.kind == PlanCheckKind::Codelists) {
        column_check::Codelists codelists;
        for (const check_fields::ValueLevelEntry& listed : entries->entries) {
          codelists.codelists.push_back(listed.name);
        }
        entry.check.parameters = std::move(codelists);
      } else {
        entry.check.parameters = column_check::ValueLevelMultiple{};
      }
    } else if (const auto* unmatched =
                   std::get_if<check_fields::ValueLevelUnmatched>(&check.fields)) {
      entry.check.parameters = column_check::ValueLevelUnmatched{unmatched->entry};
    } else {
      continue;
    }
    declared.push_back(std::move(entry));
  }
  return declared;
}

}  // namespace quelt
