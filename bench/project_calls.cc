// A derivation calling a project function over 10,000,000 rows through a
// host that answers at once: what is left is the engine's own cost per call
// (arguments gathered from the row, matched to the signature, the answer
// checked against the declaration), to be kept under 150 ns. The driver
// alone, without the column evaluation around it, is timed beside it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "../tests/support/fake_plan_view.h"
#include "../tests/support/fake_run_ports.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/project_activation/activation.h"
#include "smoke.h"

namespace quelt {
namespace {

const std::uint64_t kBenchRows = bench::rows(10'000'000);

// Answers every invocation with its first argument.
class EchoHost final : public HostPort {
 public:
  // Succeeds without looking at the lock, so no host work enters the timings.
  std::expected<void, HostFailureRef> verify_lock(std::string_view, HostLanguage, HostLanguage,
                                                  std::span<const HostLockCall>) override {
    return {};
  }
  // The benchmarks below build their bindings directly as an empty HostBinding, and invoke ignores
  // the binding it gets.
  std::expected<HostBinding, HostFailureRef> bind_function(const HostBindingRequest&) override {
    return HostBinding{};
  }
  bool is_interruption(const HostFailure&) override { return false; }
  // Needs at least one argument, since front() on an empty span is undefined. The answer is an
  // owned cell made from the argument's value, so a dose of 2.5 comes back as 2.5.
  HostInvocation invoke(HostBinding, std::span<const HostArgument> arguments) override {
    return own_cell(arguments.front().value);
  }
};

// The return type equals the parameter's type because the host echoes its argument: a Float goes
// in and a Float comes out, as declared. The names "f_dose" and "dose" are repeated in the plan
// and in the direct call below and must stay the same there.
FunctionSignature dose_signature() {
  FunctionSignature signature;
  signature.name = "f_dose";
  signature.callable = "pkg::f_dose";
  SignatureParameter dose;
  dose.name = "dose";
  dose.implementation_name = "dose";
  dose.type = ValueKind::Float;
  signature.params.push_back(dose);
  signature.returns = ColumnType::Float;
  return signature;
}

// Sets up the source, the plan and the frame once, outside the timed loop, then evaluates a single
// callback node over all rows in each iteration.
void BM_ProjectCallDerivation(benchmark::State& state) {
  EchoHost host;
  std::vector<ActivatedFunction> activated;
  activated.push_back(ActivatedFunction{dose_signature(), {}, HostBinding{}});
  // The context keeps a plain pointer to the host, which therefore has to outlive this table.
  const ActivatedFunctionList table(std::move(activated), HostContext{&host, nullptr});
  HostFunctionPort functions(table);

  std::vector<OwnedCell> doses(kBenchRows);
  // Doses cycle through 0 to 96, so row 100 holds 3.0; the cast makes each cell a floating-point
  // value, as the signature declares.
  for (std::uint64_t row = 0; row < kBenchRows; ++row) doses[row] = static_cast<double>(row % 97);
  testing::FakeRowSource source({{"DOSE", ColumnType::Float}}, {std::move(doses)}, kBenchRows);
  testing::FakePlanView plan;
  plan.output = PlanRegion{0, 1, 0, 1, 0, 1, 0, 0, true, {}, {}};
  plan.driver_sources = {{{"DOSE", ColumnType::Float}}};
  plan.functions = {"f_dose"};
  PlanValueNode call;
  call.kind = ValueNodeKind::Callback;
  call.payload = CallbackPayload{"f_dose", ColumnType::Float, {CallbackArgument{"dose", 0u}}, 0};
  call.reads = {NodeRead{ReadKind::SourceField, 0, 0}};
  plan.nodes.push_back(std::move(call));

  Frame frame = new_frame_builder(1);
  // An identity mapping: frame row n stands for source row n. The same vector is later passed as
  // the rows to evaluate.
  std::vector<std::uint64_t> rows(kBenchRows);
  for (std::uint64_t row = 0; row < kBenchRows; ++row) rows[row] = row;
  append_builder_rows(frame, 0, std::vector<RowOrigin>(kBenchRows), rows);
  for (auto _ : state) {
    // A new run state for each iteration, so nothing kept in it carries over; its construction is
    // timed too, but spread over all rows.
    RunState run(plan, source, {}, &functions, nullptr, HashSeed{1}, engine_reach());
    const ColumnEvaluationContext context{FrameView(frame_view::Source{&source}),
                                          FrameView(frame_view::Source{&source}), &frame, 0};
    auto column = evaluate_value_node(run, context, 0, rows, false);
    if (!column) state.SkipWithError("the call failed");
    benchmark::DoNotOptimize(column);
  }
  // One item is one row's call, so 150 ns per call corresponds to about 6.7 million items per
  // second, or 1.5 s for 10,000,000 rows.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBenchRows));
}
BENCHMARK(BM_ProjectCallDerivation)->Unit(benchmark::kMillisecond);

// Makes one call per iteration with a ready argument, so the reported time is the cost of a call
// in the default unit, nanoseconds.
void BM_ProjectCallDriver(benchmark::State& state) {
  EchoHost host;
  const FunctionSignature signature = dose_signature();
  const OwnedCell dose(2.5);
  // The argument borrows the cell, so the cell must stay alive through the loop.
  const NamedCallArgument argument{"dose", borrow_cell(dose)};
  for (auto _ : state) {
    // Built inside the loop, so its cost counts towards each call.
    ProjectCallContext context{HostContext{&host, nullptr}, HostBinding{}};
    auto result = invoke_project_function(signature, std::span(&argument, 1), context);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ProjectCallDriver);

}  // namespace
}  // namespace quelt
