// Engine refusals: an operation the engine cannot carry out for a reason
// that is no finding about the user's documents (a fixed limit, a reader or
// codec that is not available, a failed internal projection, a publication
// step that cannot proceed). A refusal is an ApplicationRejected diagnostic
// whose context names the step and the refusal code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

struct Diagnostic;

// The step in which the engine refused; the value is the position.
enum class FailureStep : std::uint8_t {
  Bind,
  Build,
  Capture,
  Check,
  Define,
  Dictionary,
  Environment,
  Execute,
  Ingest,
  Inheritance,
  Output,
  Prepare,
  Project,
  PublicationTargetAdmission,
  Report,
  Resolve,
};
inline constexpr std::uint8_t kFailureStepCount = 16;

// The refusal codes, in the alphabetical order of their texts.
enum class FailureCode : std::uint8_t {
  ActivationBoundary,        // 0
  ArtifactRepresentation,    // 1
  CleanupIncomplete,         // 2
  CompilerLimit,             // 3
  CsvLimit,                  // 4
  DeclaringOrigin,           // 5
  Dependencies,              // 6
  DependencyPolicy,          // 7
  DiagnosticContext,         // 8
  Document,                  // 9
  EnvironmentBoundary,       // 10
  ExecutionBoundary,         // 11
  ExecutionLimit,            // 12
  HostProgressFailure,       // 13
  HostPublicationFailure,    // 14
  HostResourceFailure,       // 15
  InheritanceRequired,       // 16
  Internal,                  // 17
  InvalidTarget,             // 18
  Inventory,                 // 19
  IssueProjection,           // 20
  Normalization,             // 21
  NumericPolicy,             // 22
  OdmProjectionBoundary,     // 23
  OdmReaderUnavailable,      // 24
  OpaqueHost,                // 25
  OutputLimit,               // 26
  OutputProjection,          // 27
  OutputPublicationFailed,   // 28
  OutputSchema,              // 29
  ParentRequired,            // 30
  ParquetBoundary,           // 31
  ParquetCodecUnavailable,   // 32
  ParquetLimit,              // 33
  ParquetReaderUnavailable,  // 34
  PartitionGlobal,           // 35
  PathMismatch,              // 36
  ProducerContract,          // 37
  ProducerMetadata,          // 38
  ProjectSections,           // 39
  PublicationCancelled,      // 40
  PublicationFailed,         // 41
  PublicationLimit,          // 42
  PublicationReportLimit,    // 43
  PublicationUnwind,         // 44
  ReferenceCatalog,          // 45
  ReportStack,               // 46
  ResourceBase,              // 47
  ResourceChanged,           // 48
  ResourceLimit,             // 49
  ResourceLink,              // 50
  ResourceMissing,           // 51
  ResourceNotRegular,        // 52
  ResourceOutsideRoots,      // 53
  ResourcePath,              // 54
  ResourceRoot,              // 55
  ResourceUnavailable,       // 56
  ResourceUnreadable,        // 57
  ResultProjection,          // 58
  SasBoundary,               // 59
  SasLimit,                  // 60
  SasReaderUnavailable,      // 61
  SchemaBundle,              // 62
  ShippedSchema,             // 63
  SourceBoundary,            // 64
  SourceCollectionBoundary,  // 65
  SourceCount,               // 66
  SourceLimit,               // 67
  SourceOrdinalBoundary,     // 68
  StagingCollision,          // 69
  TableLimit,                // 70
  TargetChanged,             // 71
  Transport,                 // 72
  ValidationPolicy,          // 73
  YamlAdmission,             // 74
  YamlDecode,                // 75
  YamlReaderUnavailable,     // 76
};
inline constexpr std::uint8_t kFailureCodeCount = 77;

// "bind", "build", …, "resolve".
std::string_view failure_step_name(FailureStep step);
// The text of a refusal code; PublicationFailed gives the condition name of
// OutputPublicationFailed, taken from the catalogue.
std::string_view failure_kind_name(FailureCode code);

// An ApplicationRejected diagnostic without spec paths whose context holds
// exactly "step" and "code".
Diagnostic new_failure_diagnostic(FailureStep step, FailureCode code);

// The refusal of a step and code over a resource limit, at the given spec
// paths: the context also holds "resource", "limit" and, when an actual
// amount is known, "actual".
Diagnostic new_limit_failure_diagnostic(FailureStep step, FailureCode code,
                                        std::string_view resource, std::uint64_t limit,
                                        std::optional<std::uint64_t> actual,
                                        std::vector<std::string> spec_paths);

}  // namespace quelt
