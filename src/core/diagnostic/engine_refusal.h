// Engine refusals: an operation the engine cannot carry out for a reason
// that is no finding about the user's documents (a fixed limit, a missing
// facility, a failed projection) ends with an ApplicationRejected diagnostic
// naming the step and a refusal code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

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

// The refusal codes, in alphabetical order of their texts.
enum class FailureCode : std::uint8_t {
  ActivationBoundary,
  ArtifactRepresentation,
  CleanupIncomplete,
  CompilerLimit,
  CsvLimit,
  DeclaringOrigin,
  Dependencies,
  DependencyPolicy,
  DiagnosticContext,
  Document,
  EnvironmentBoundary,
  ExecutionBoundary,
  ExecutionLimit,
  HostProgressFailure,
  HostPublicationFailure,
  HostResourceFailure,
  InheritanceRequired,
  Internal,
  InvalidTarget,
  Inventory,
  IssueProjection,
  Normalization,
  NumericPolicy,
  OdmProjectionBoundary,
  OdmReaderUnavailable,
  OpaqueHost,
  OutputLimit,
  OutputProjection,
  OutputPublicationFailed,
  OutputSchema,
  ParentRequired,
  ParquetBoundary,
  ParquetCodecUnavailable,
  ParquetLimit,
  ParquetReaderUnavailable,
  PartitionGlobal,
  PathMismatch,
  ProducerContract,
  ProducerMetadata,
  ProjectSections,
  PublicationCancelled,
  PublicationFailed,
  PublicationLimit,
  PublicationReportLimit,
  PublicationUnwind,
  ReferenceCatalog,
  ReportStack,
  ResourceBase,
  ResourceChanged,
  ResourceLimit,
  ResourceLink,
  ResourceMissing,
  ResourceNotRegular,
  ResourceOutsideRoots,
  ResourcePath,
  ResourceRoot,
  ResourceUnavailable,
  ResourceUnreadable,
  ResultProjection,
  SasBoundary,
  SasLimit,
  SasReaderUnavailable,
  SchemaBundle,
  ShippedSchema,
  SourceBoundary,
  SourceCollectionBoundary,
  SourceCount,
  SourceLimit,
  SourceOrdinalBoundary,
  StagingCollision,
  TableLimit,
  TargetChanged,
  Transport,
  ValidationPolicy,
  YamlAdmission,
  YamlDecode,
  YamlReaderUnavailable,
};
inline constexpr std::uint8_t kFailureCodeCount = 77;

std::string_view failure_step_name(FailureStep step);
// The code's text; PublicationFailed takes the catalogue's condition name of
// OutputPublicationFailed.
std::string_view failure_kind_name(FailureCode code);

// ApplicationRejected with the context "step" and "code" only.
Diagnostic new_failure_diagnostic(FailureStep step, FailureCode code);

// The refusal of an exceeded limit: the given spec paths, and the context
// "resource", "limit" and, when given, "actual" beside "step" and "code".
Diagnostic new_limit_failure_diagnostic(FailureStep step, FailureCode code,
                                        std::string_view resource, std::uint64_t limit,
                                        std::optional<std::uint64_t> actual,
                                        std::vector<std::string> spec_paths);

}  // namespace quelt
