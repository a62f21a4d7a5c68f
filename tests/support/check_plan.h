// A small output frame with a hand-built plan around it, for the column,
// output-key and dataset checks: columns K (int, the key), S (str), N (int)
// and F (float) of region 0, whose cells the test gives.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/columnar/plan/check_declarations.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/expression/binder.h"
#include "core/internal_error.h"
#include "support/column_cells.h"
#include "support/fake_plan_view.h"
#include "support/fake_run_ports.h"

namespace quelt::testing {

inline constexpr std::uint32_t kCheckK = 0;
inline constexpr std::uint32_t kCheckS = 1;
inline constexpr std::uint32_t kCheckN = 2;
inline constexpr std::uint32_t kCheckF = 3;

struct CheckPlanFixture {
  FakePlanView plan;
  FakeRowSource source{{}, {}, 0};
  Frame frame;
  std::unique_ptr<RunState> run;

  // The cells of K, S, N and F, all of one length and every cell completed.
  explicit CheckPlanFixture(std::vector<std::vector<OwnedCell>> columns) {
    frame = frame_of_cells(columns);
    plan.output = PlanRegion{0, 1, 0, 4, 0, 1, 0, 0, false, {}, {}};
    plan.output_columns = {{"K", ColumnType::Int},
                           {"S", ColumnType::Str},
                           {"N", ColumnType::Int},
                           {"F", ColumnType::Float}};
    plan.row_templates = {FakeTemplate{}};
    plan.key_columns = {ColumnId{kCheckK}};
    plan.driver_sources = {plan.output_columns};
  }

  RunState& state() {
    if (!run) {
      run = std::make_unique<RunState>(plan, source, std::vector<const RowSource*>{}, nullptr,
                                       nullptr, HashSeed{7}, engine_reach());
    }
    return *run;
  }
  ColumnEvaluationContext context() {
    return ColumnEvaluationContext{FrameView(frame_view::Source{&source}),
                                   FrameView(frame_view::Source{&source}), &frame, 0};
  }
};

// A predicate whose names read output columns.
inline VerificationRead verification_of(
    std::string_view text, std::vector<std::pair<std::string, std::uint32_t>> names) {
  auto bound = bind_expression(text, BindingMode::Predicate, "verifications[0]");
  QUELT_CHECK(bound.has_value(), "a test predicate that binds");
  VerificationRead read;
  read.predicate = std::make_shared<const BoundExpression>(std::move(*bound));
  for (auto& [name, column] : names) {
    read.reads.push_back(
        VerificationNamedRead{VerificationReadTag::OutputColumn, column, 0, std::move(name)});
  }
  return read;
}

inline PlanCheck column_check_of(PlanCheckKind kind, std::string id, std::uint32_t column,
                                 CheckFields fields,
                                 CheckSeverity severity = CheckSeverity::Error) {
  PlanCheck check;
  check.kind = kind;
  check.id = std::move(id);
  check.slot = ColumnId{column};
  check.severity = severity;
  check.fields = std::move(fields);
  return check;
}

inline PlanCheck dataset_check_of(PlanCheckKind kind, std::string id, CheckFields fields,
                                  CheckSeverity severity = CheckSeverity::Error) {
  PlanCheck check;
  check.kind = kind;
  check.id = std::move(id);
  check.severity = severity;
  check.fields = std::move(fields);
  return check;
}

// The per-value fields of a check kind with its parameters.
inline check_fields::PerValue per_value_of(ColumnCheckParameters parameters,
                                           std::optional<RowCondition> condition = std::nullopt) {
  check_fields::PerValue fields;
  fields.value.parameters = std::move(parameters);
  fields.condition = std::move(condition);
  return fields;
}

}  // namespace quelt::testing
