// Planning the derived dataset of the specification being run, from its
// decoded input tables (one per declared input, in declaration order), or,
// before a partition scan, from the scanned input's columns alone as a
// table without rows.
#pragma once

#include <expected>
#include <memory>
#include <span>

#include "core/specification/plan_error.h"

namespace quelt {

class ColumnTable;
class PlanView;

class DatasetPlanner {
 public:
  virtual std::expected<std::shared_ptr<const PlanView>, PlanError> plan_dataset(
      std::span<const ColumnTable* const> tables) const = 0;

 protected:
  ~DatasetPlanner() = default;
};

}  // namespace quelt
