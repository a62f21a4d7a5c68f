// A resolved plan reduced to what the columnar operations read of it.
#pragma once

#include <string>
#include <vector>

#include "core/dataset/columnar/plan_view.h"

namespace quelt::testing {

struct FakeCheck {
  std::uint8_t kind = 0;
  std::string name;
  std::uint8_t flag = 0;
};

class FakePlanView final : public PlanView {
 public:
  std::vector<PlanTemplateRange> templates;
  std::vector<PlanRegionRange> regions;
  std::vector<ColumnId> bindings;
  std::vector<PlanOrderKey> keys;
  std::vector<FakeCheck> checks;

  std::uint64_t template_count() const override { return templates.size(); }
  PlanTemplateRange template_range(std::uint64_t index) const override { return templates.at(index); }
  PlanRegionRange region_range(std::uint64_t index) const override { return regions.at(index); }
  ColumnId binding_column(std::uint64_t index) const override { return bindings.at(index); }
  std::uint64_t order_key_count() const override { return keys.size(); }
  PlanOrderKey order_key(std::uint64_t index) const override { return keys.at(index); }
  std::uint64_t check_count() const override { return checks.size(); }
  PlanCheckRecord check_record(std::uint64_t index) const override {
    const FakeCheck& check = checks.at(index);
    return PlanCheckRecord{check.kind, check.name, check.flag};
  }
};

}  // namespace quelt::testing
