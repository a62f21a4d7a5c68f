// A specification text run end to end over in-memory input tables: its rows
// analysed against the tables' shapes, the description lowered, the plan
// built, scheduled and verified, lowered for the engine and executed. The
// report is the output table (a header of column names, then one line per
// row), the handler counts and the number of check findings, or the first
// refusal or the execution failure.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/column_table/column_table.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/execution/plan_execution.h"
#include "core/dataset/resolved/engine_plan_view.h"
#include "core/function_definition/function_definition.h"
#include "core/value/owned_cell.h"

namespace quelt {
struct CodelistCatalogue;
}  // namespace quelt

namespace quelt::testing {

// An input table: its name, its fields with their types, and its cells
// column by column (every column of one length).
struct InputRows {
  std::string name;
  std::vector<FieldDescriptor> fields;
  std::vector<std::vector<OwnedCell>> columns;
};

// The decoded table of an input.
ColumnTable column_table_of(const InputRows& input);

// DM and EX of three subjects: S1 has a zero dose on the earliest day and
// two real doses out of date order, S2 one dose, S3 only a zero dose.
std::vector<InputRows> dosing_inputs();

// The verified plan of the specification over the inputs (the first is the
// base input) as the engine reads it, or the refusal of the analysis, the
// lowering, the build, the schedule, the verification or the engine. With a
// submission inventory, the columns' verifications are the designation
// pass's, the records derived from submission metadata among them, and the
// codelists given are the project's.
std::expected<resolved::EnginePlanView, std::string> engine_plan_of_text(
    std::string_view yaml, const std::vector<InputRows>& inputs,
    std::optional<std::vector<std::string>> submission_inventory = std::nullopt,
    const CodelistCatalogue* codelists = nullptr, std::span<const FunctionDefinition> functions = {});

// How a run is made: unpartitioned without chunk options, otherwise by the
// row-phase executor with them; the host's ports may be null.
struct ExecutionSetup {
  std::optional<ChunkOptions> chunks;
  HostFunctionPort* functions = nullptr;
  HostObserver* observer = nullptr;
};

// The plan run over the inputs' tables.
ExecutionResult execute_engine_plan(const resolved::EnginePlanView& plan,
                                    const std::vector<InputRows>& inputs,
                                    const ExecutionSetup& setup = {});

// The text of a run's result: the output rows or "failed: " and the
// failure, then "handler <name> <count>" lines, "findings <n>", and a
// "warning <path> <duplicate groups> of <groups> [values]..." line per
// intermediate warning.
std::string execution_result_text(const resolved::EnginePlanView& plan,
                                  const ExecutionResult& result);

// The same, followed by the diagnostic of each verification finding that
// ended the run, or a "failing <id> <failures> of <evaluated>" line per
// failing check of the results a verification failure carries.
std::string execution_result_findings_text(const resolved::EnginePlanView& plan,
                                           const ExecutionResult& result);

// The whole road from text to result text; a refusal answers
// "refused: " and its text.
std::string run_specification_text(std::string_view yaml, const std::vector<InputRows>& inputs,
                                   const ExecutionSetup& setup = {});

// How a run's result reads in the texts of the runs below.
using ResultText = std::string (*)(const resolved::EnginePlanView& plan,
                                   const ExecutionResult& result);

// The plan's unpartitioned run's text, followed, for each of chunks of 1, 3
// and 10 rows (cut at the first key) whose run reads differently, by
// "chunks of N rows:" and that run's text. A chunked run that the plan
// refuses by partitions adds "chunks refused at <step>" at the end, once
// per step, and is run again falling back to one unpartitioned run, whose
// text stands in for it.
std::string run_plan_every_way(const resolved::EnginePlanView& plan,
                               const std::vector<InputRows>& inputs,
                               ResultText text = execution_result_text);

// The same from the specification's text; a refusal of the plan answers
// "refused: ". The specification is also run over every input's columns in
// reverse order; a run that reads differently so is appended after "with
// every input's columns reversed:".
std::string run_specification_every_way(std::string_view yaml, const std::vector<InputRows>& inputs,
                                        ResultText text = execution_result_text);

}  // namespace quelt::testing
