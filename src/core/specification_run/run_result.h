// The result of running one specification's datasets, as the run report
// composition reads it: how the run ended (stopped while reading its
// sources, failed in a stage, or finished), the records of the sources it
// began to read and the project-function activations it recorded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/dataset/columnar/buffers/check_result.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/handler_count.h"
#include "core/expression/evaluation_failure.h"
#include "core/expression/numeric_functions.h"
#include "core/json/json_value.h"
#include "core/project_function/activation_item.h"
#include "core/specification_run/preparation_failure.h"
#include "core/value/owned_cell.h"

namespace quelt {

// The failure of reading one source or of one input request: a kind and
// four words that the input path check reads. Kind 9 is no failure.
struct InputFailure {
  static constexpr std::uint8_t kNone = 9;
  std::uint8_t kind = kNone;
  std::array<std::uint64_t, 4> words{};
  bool empty() const { return kind == kNone; }
};

struct RunSourceRead {
  std::string input;
  InputFailure failure;
  bool complete = false;
  // The snapshot marker of a snapshot taken of the source.
  std::optional<std::uint64_t> snapshot;
  std::optional<std::uint64_t> marker;
  std::optional<std::uint64_t> records;
  std::optional<std::uint64_t> bytes;
  std::uint64_t word = 0;
  // Completed with no failure.
  bool clean() const { return complete && failure.empty(); }
};

// A declared input as the run asked for it, before any source was opened.
struct InputRequest {
  std::array<std::uint8_t, 3> options{};  // format, relative_to, empty_string
  std::string name;
  std::string path;
  std::vector<std::pair<std::string, std::uint8_t>> field_types;
  std::optional<std::string> encoding;
  std::optional<std::string> schema;
  InputFailure failure;
};

namespace ingest_failure {
// Tags 0 to 15: decoding the input being decoded failed.
struct Preparation {
  std::uint8_t tag = 0;
  PreparationFailure failure;
};
struct InputFailureEntry {
  std::uint64_t position = 0;
  PreparationFailure failure;
};
struct PerInput {  // tag 16
  std::vector<InputFailureEntry> failures;
};
struct SourceFailures {  // tag 17
  std::vector<PreparationChild> failures;
};
struct Specification {  // tag 18
  PreparationFailure failure;
};
struct SourceLimit {  // tag 19
  std::string resource;
  std::uint64_t limit = 0;
  std::optional<std::uint64_t> actual;
  // The declared input it concerns; none for a limit of the whole run.
  std::optional<std::string> input;
};
struct Unreportable {};   // tag 20
struct LastReadFailed {}; // tag 21
struct Unopened {         // tag 22
  std::vector<InputRequest> requests;
};
}  // namespace ingest_failure

using IngestFailure =
    std::variant<ingest_failure::Preparation, ingest_failure::PerInput,
                 ingest_failure::SourceFailures, ingest_failure::Specification,
                 ingest_failure::SourceLimit, ingest_failure::Unreportable,
                 ingest_failure::LastReadFailed, ingest_failure::Unopened>;
// The byte tag of the failure, 0 to 22.
std::uint8_t ingest_failure_tag(const IngestFailure& failure);

// ---- Failures in a stage ----

// A diagnostic ready-made, with the record the report writer shows beside it.
struct DiagnosticBox {
  Diagnostic diagnostic;
  std::optional<JsonObject> companion;
};

namespace run_failure_payload {
struct None {};
struct Diagnostics {
  std::vector<Diagnostic> diagnostics;
};
struct ProjectCall {
  ProjectCallRecord call;
  // The activation item recorded for the call, when there is one.
  std::optional<ActivationItem> item;
};
struct ColumnType {
  std::string column;
  std::string declared;  // Arrow type texts
  std::string actual;
  std::string detail;
  std::optional<JsonObject> companion;
};
struct Value {
  std::uint8_t sub_kind = 0;
  std::string spec_path;
  std::string first;   // identifier, dataset, column or expression text
  std::string second;  // intermediate or source text
  std::uint64_t count = 0;
  OwnedCell value;     // the tied value of an ambiguous baseline
  std::uint8_t reducer = 0;
  std::uint8_t actual_kind = 0;
  std::optional<JsonObject> companion;
};
struct VerificationDeclaration {
  std::string spec_path;
  std::string reason;
  std::uint16_t code = 0;
};
struct Evaluation {
  EvaluationFailure failure;
};
struct Limit {
  std::uint8_t resource = 0;  // rows, cells, columns, sources, output_*
  std::uint64_t limit = 0;
  std::optional<std::uint64_t> actual;
  std::optional<std::uint64_t> source_position;
  std::vector<std::string> spec_paths;
};
// A record of another union that holds a limit in some of its forms.
struct Nested {
  std::uint8_t tag = 0;
  std::string resource;
  std::uint64_t limit = 0;
};
struct EvaluationRefusal {
  std::uint8_t sub_kind = 0;
  std::optional<ArithmeticFailure> arithmetic;
  std::string spec_path;
  std::string expression;
  std::string resource;
  std::uint64_t limit = 0;
};
struct Conversion {
  std::string from;
  std::string to;
  OwnedCell value;
  std::optional<JsonObject> companion;
};
struct Partition {
  std::optional<std::string> spec_path;
};
}  // namespace run_failure_payload

using RunFailurePayload =
    std::variant<run_failure_payload::None, DiagnosticBox, run_failure_payload::Diagnostics,
                 run_failure_payload::ProjectCall, run_failure_payload::ColumnType,
                 run_failure_payload::Value, run_failure_payload::VerificationDeclaration,
                 run_failure_payload::Evaluation, run_failure_payload::Limit,
                 run_failure_payload::Nested, run_failure_payload::EvaluationRefusal,
                 run_failure_payload::Conversion, run_failure_payload::Partition>;

// Why a run that read its sources did not finish: one of 33 variants, each
// with its payload, and the check results some variants carry.
struct RunFailure {
  std::uint8_t variant = 0;
  RunFailurePayload payload;
  std::optional<CheckResults> check_results;
};

// ---- Activation ----

namespace activation_state {
struct Single {
  ActivationItem item;
};
struct Items {
  std::vector<ActivationItem> items;
};
struct Entry {
  std::optional<ActivationItem> item;
  std::uint8_t status = 0;
};
struct Entries {
  std::vector<Entry> entries;
};
struct SecondSingle {
  ActivationItem item;
};
struct WithStatus {
  ActivationItem item;
  std::uint8_t status = 0;
};
struct Empty {};
struct NoActivation {};
}  // namespace activation_state

using ActivationState =
    std::variant<activation_state::Single, activation_state::Items, activation_state::Entries,
                 activation_state::SecondSingle, activation_state::WithStatus,
                 activation_state::Empty, activation_state::NoActivation>;

// ---- The run result ----

// The run finished with its final verification results, or failed.
using RunFinish = std::variant<CheckResults, RunFailure>;

struct RowTemplateCounts {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
};

struct RunResult {
  bool stopped_while_reading = false;
  IngestFailure ingest_failure = ingest_failure::Unreportable{};
  std::vector<HandlerCount> handler_counts;
  CheckResults verification_results;
  std::vector<RowTemplateCounts> plain_entries;
  RunFinish finish;
  std::vector<RunSourceRead> source_reads;
  ActivationState activation_state = activation_state::NoActivation{};
};

}  // namespace quelt
