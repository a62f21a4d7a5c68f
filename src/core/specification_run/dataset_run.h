// The run driver of one specification: it locates and reads every declared
// input, decodes each into a column table through the source decoder (or
// scans a single input partition by partition), checks each table's shape
// against the table budgets, recognises inputs in the long ODM layout,
// plans the derived dataset and executes the plan. Everything it learns is
// written into the run state that the caller owns; it reports the "input"
// stage to the run observer, and the executors report their own stages.
//
// Planning is the resolved plan of the specification's rows analysed
// against the decoded tables' shapes, lowered into the engine's form; a
// plan the engine cannot run is refused there, before any row is read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/column_table/column_table.h"
#include "core/dataset/columnar/plan/declared_checks.h"
#include "core/dataset/columnar/execution/plan_execution.h"
#include "core/dataset/row_cut.h"
#include "core/function_definition/function_definition.h"
#include "core/limit_exceeded.h"
#include "core/odm_source/canonical_odm_table.h"
#include "core/resource/file_resolve_error.h"
#include "core/specification/plan_error.h"
#include "core/specification_run/function_binding.h"
#include "core/specification_run/input_rows_origin.h"
#include "core/specification_run/run_input_read.h"
#include "core/specification_run/run_resources_port.h"
#include "core/specification_run/source_decoder_port.h"

namespace quelt {

struct DatasetRunOptions;
struct Diagnostic;
struct IntermediatePlans;
struct Specification;
struct VerificationSet;

// What the driver reads of a bound specification: the inputs in
// declaration order, per input the long ODM layout mark and how it is read,
// the driver input's position, and the project function bindings the
// compiled plan was made for, when it carries them. Planning reads the
// specification itself, the intermediate plans its declaration checks
// ordered and its verification sets (one per column in column order, with
// the checks derived from its submission metadata, then the dataset's);
// all three are required.
// The project's functions and the specification's checked calls, each map
// sorted by the node that writes the call: the call's position among the
// checked calls and its function's position among `functions`. The rows
// bind their calls against them.
struct RunProjectCalls {
  std::vector<FunctionDefinition> functions;
  std::vector<std::pair<AstNodeId, std::size_t>> calls_by_node;
  std::vector<std::pair<AstNodeId, std::size_t>> functions_by_node;
};

struct BoundSpecification {
  std::vector<RunInputDeclaration> inputs;
  std::vector<std::uint8_t> odm_long;
  std::vector<std::optional<SourceInterpretation>> interpretations;
  std::uint64_t driver = 0;
  std::optional<std::vector<ProjectFunctionBinding>> function_bindings;
  std::shared_ptr<const Specification> specification;
  std::shared_ptr<const IntermediatePlans> intermediate_plans;
  std::shared_ptr<const std::vector<VerificationSet>> verifications;
  // None for a run without a project; a project call is then refused.
  std::shared_ptr<const RunProjectCalls> project_calls;
};

// A scanned input: its partition ranges and the columns they decode to.
struct ScannedTable {
  std::vector<RowRange> partitions;
  std::vector<ColumnField> columns;
};

using DecodedSource = std::variant<ColumnTable, ScannedTable>;

struct SourceSlot {
  std::optional<DecodedSource> table;
  // The table the host registered for the input, released with the slot.
  std::shared_ptr<const ColumnTable> handle;
  std::uint64_t size = 0;
  // The digest of the bytes the input was read from, when they were bytes.
  std::optional<ContentDigest> digest;
  // The input's bytes while the slot needs them: a scanned input keeps
  // them for the partitions decoded during execution.
  SharedBytes bytes;
  bool bytes_held = false;
  // How the input's bytes are read again once the run has let them go.
  std::shared_ptr<const InputReread> again;
};

// An ODM key coordinate with missing cells: the first row missing it (rows
// numbered as lines for a CSV input, the header being line 1, and from 1
// otherwise) and the number of missing cells.
struct OdmKeyFinding {
  std::string coordinate;
  std::uint64_t first_row = 0;
  std::uint64_t missing = 0;
  friend bool operator==(const OdmKeyFinding&, const OdmKeyFinding&) = default;
};

struct DecodeOutcome {
  std::uint64_t position = 0;
  std::variant<InputDecodeFailure, std::vector<OdmKeyFinding>> entry;
};

// Why an input could not be located or read, as the run reports it.
enum class InputReadFailureKind : std::uint8_t {
  Missing,
  NotRegular,
  Link,
  Changed,
  Declared,  // the declared path text was refused; the detail holds the verdict
  Engine,    // the host, the roots or the reading failed
};

struct InputReadFailure {
  InputReadFailureKind kind = InputReadFailureKind::Engine;
  FileResolveError detail;
  RunInputDeclaration input;
};

InputReadFailure input_read_failure(const FileResolveError& error, const RunInputDeclaration& input);

// The diagnostic a user sees for an input that could not be located or
// read: at the input's "input.<name>.path", with the declared path and the
// input's name ("dataset") in its context.
Diagnostic input_read_failure_diagnostic(const InputReadFailure& failure);

// The failures the driver ends a run with when it has no output.
namespace dataset_run_failure {
// The activated project function at `position` is missing or differs from
// the one the plan was made for.
struct FunctionBindingsDiffer {
  std::uint64_t position = 0;
  friend bool operator==(const FunctionBindingsDiffer&, const FunctionBindingsDiffer&) = default;
};
// An input marked for the long ODM layout is not in its canonical form.
struct OdmNotCanonical {
  std::string input;
  friend bool operator==(const OdmNotCanonical&, const OdmNotCanonical&) = default;
};
// A coordinate column of such an input cannot be used.
struct OdmCoordinateUnreadable {
  std::string input;
  friend bool operator==(const OdmCoordinateUnreadable&, const OdmCoordinateUnreadable&) = default;
};
// A coordinate cell of the driver input cannot be read; the column is
// "input.<name>.<coordinate>".
struct OdmDriverCell {
  std::string column;
  friend bool operator==(const OdmDriverCell&, const OdmDriverCell&) = default;
};
// The same for another input, at its position among the other inputs.
struct OdmInputCell {
  std::string column;
  std::uint64_t position = 0;
  friend bool operator==(const OdmInputCell&, const OdmInputCell&) = default;
};
}  // namespace dataset_run_failure

using DatasetRunFailure =
    std::variant<dataset_run_failure::FunctionBindingsDiffer, dataset_run_failure::OdmNotCanonical,
                 dataset_run_failure::OdmCoordinateUnreadable, dataset_run_failure::OdmDriverCell,
                 dataset_run_failure::OdmInputCell>;

// The failure of an ODM input whose table the matcher refused (`refusal`
// is not a match).
DatasetRunFailure odm_column_failure(const CanonicalOdmTableMatch& refusal,
                                     const RunInputDeclaration& input, std::uint64_t position,
                                     std::uint64_t driver);

namespace dataset_run_state {
struct Preparing {
  std::vector<SourceSlot> slots;
};
struct InputsUnreadable {
  std::vector<InputReadFailure> failures;
};
// A run that stopped after it began to read its inputs records how many it
// began to read (`inputs_read`, the first ones in declaration order; the
// last of them is the one that failed when reading failed).
struct InputReadFailed {
  InputReadFailure failure;
  std::uint64_t inputs_read = 0;
};
struct InputLimitExceeded {
  LimitExceeded limit;
  std::uint64_t position = 0;
  std::uint64_t inputs_read = 0;
};
struct InputsUndecodable {
  std::vector<DecodeOutcome> outcomes;
  std::uint64_t inputs_read = 0;
};
// At least one outcome holds ODM key findings.
struct InputFindings {
  std::vector<DecodeOutcome> outcomes;
  std::uint64_t inputs_read = 0;
};
struct PlanFailed {
  PlanError error;
  std::uint64_t inputs_read = 0;
};
// The executor's result, or a failure with no output, with what the run
// read of its inputs when it got that far.
struct Finished {
  std::variant<ExecutionResult, DatasetRunFailure> result;
  std::vector<RunInputRead> inputs{};
  // The column checks of the plan the run executed.
  std::vector<DeclaredColumnCheck> column_checks{};
  // Where the rows of each input read are found again, one per entry of
  // `inputs`: null for an input whose bytes only the run held, or that the
  // host handed over as a table.
  std::vector<std::shared_ptr<const InputRowsOrigin>> origins{};
};
}  // namespace dataset_run_state

using DatasetRunState =
    std::variant<dataset_run_state::Preparing, dataset_run_state::InputsUnreadable,
                 dataset_run_state::InputReadFailed, dataset_run_state::InputLimitExceeded,
                 dataset_run_state::InputsUndecodable, dataset_run_state::InputFindings,
                 dataset_run_state::PlanFailed, dataset_run_state::Finished>;

// Runs the specification into `state`. `functions` answers the project
// function bindings activated for this run.
void run_specification_datasets(const BoundSpecification& specification,
                                RunResourceAccess& resources, const SourceDecoder& decoder,
                                const ActivatedFunctions& functions,
                                DatasetRunState& state, const DatasetRunOptions& options);

}  // namespace quelt
