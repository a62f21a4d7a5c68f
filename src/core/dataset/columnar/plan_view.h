// What the columnar operations read of a resolved dataset plan: its
// templates with the columns and regions they own, the regions' bindings,
// the output order keys and the check records. The plan itself implements
// this view, so the columnar layer never depends on the plan's own types.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/specification/plan_records.h"

namespace quelt {

// A template's columns [first_column, end_column) and regions
// [first_region, end_region).
struct PlanTemplateRange {
  ColumnId first_column;
  ColumnId end_column;
  std::uint64_t first_region = 0;
  std::uint64_t end_region = 0;
};

// A region's bindings [first_binding, end_binding).
struct PlanRegionRange {
  std::uint64_t first_binding = 0;
  std::uint64_t end_binding = 0;
};

struct PlanOrderKey {
  ColumnId column;
  std::uint8_t descending = 0;
  std::uint8_t missing_first = 0;
};

// Kinds 0 to 23 are column and dataset checks.
struct PlanCheckRecord {
  std::uint8_t kind = 0;
  std::string_view name;
  std::uint8_t flag = 0;
};

class PlanView {
 public:
  virtual ~PlanView();

  virtual std::uint64_t template_count() const = 0;
  virtual PlanTemplateRange template_range(std::uint64_t index) const = 0;
  virtual PlanRegionRange region_range(std::uint64_t index) const = 0;
  // The column the binding completes.
  virtual ColumnId binding_column(std::uint64_t index) const = 0;
  // The output order keys in declared order.
  virtual std::uint64_t order_key_count() const = 0;
  virtual PlanOrderKey order_key(std::uint64_t index) const = 0;
  virtual std::uint64_t check_count() const = 0;
  virtual PlanCheckRecord check_record(std::uint64_t index) const = 0;
};

}  // namespace quelt
