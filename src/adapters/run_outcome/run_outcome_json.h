// The run outcome document as a run starts it: who ran it, placeholders that
// the completing writers fill (outcome, diagnostics, handler counts,
// verifications, artifacts), the source files the run read and one table
// entry per source table. The verification report of a specification run
// and the project report both begin here.
//
// A source table's rows are never written into one string here: every entry
// carries a renderer that writes them when the report is stored, under the
// output byte budget, so a large input costs its decoded table and not a
// second copy as JSON text.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "adapters/report_storage/immutable_report.h"
#include "core/limit_exceeded.h"

namespace quelt {

class ColumnTable;
class InputRowsOrigin;

// The texts the caller supplies for the document's header.
struct RunOutcomeHeader {
  std::string runtime;
  std::string runtime_version;
  std::string engine_version;
  // The example or case being run.
  std::string example;
  // Names the document's one node and every source table entry.
  std::string specification;
  // Where source paths were resolved from.
  std::string base_directory;
};

// Why a source file could not be read, in the order of the resource port's
// refusals. Each is written as its diagnostic kind's condition name.
enum class SourceReadFailure : std::uint8_t {
  EngineRejected,
  EngineRefused,
  PathMissing,
  NotRegularFile,
  UriScheme,
  Backslash,
  EmptySegment,
  Symlink,
  ContentChanged,
};

std::string_view source_read_condition(SourceReadFailure failure);

// How a read's content was obtained. Only reads through the host's
// resources are listed under "source_reads".
enum class SourceListing : std::uint8_t {
  ReadThroughResources = 0,
  AlreadyHeld = 1,
  Unlisted = 2,
};

// The decoded table of a source: held whole, or found again where the run
// read it from (its rows decoded again when the report is written).
using SourceTable =
    std::variant<std::shared_ptr<const ColumnTable>, std::shared_ptr<const InputRowsOrigin>>;

struct SourceFileRead {
  // Absent while the read has not completed.
  std::optional<std::uint64_t> snapshots_created;
  std::optional<SourceReadFailure> failure;
  // The input's name in the specification.
  std::string name;
  std::string path;
  bool captured = false;
  SourceListing listing = SourceListing::ReadThroughResources;
  std::optional<SourceTable> table;
};

// Verification mode: every listed read must have finished, and the source
// tables are written only when every read has one. Project mode: an
// unfinished read is listed as "attempted" and reads without a table are
// skipped one by one.
enum class RunOutcomeMode : std::uint8_t { Verification, Project };

// The document cannot be written: a held table beyond the table budgets, or
// a read that breaks the mode's rules (an unfinished read in verification
// mode).
struct RunOutcomeInternal {
  friend bool operator==(const RunOutcomeInternal&, const RunOutcomeInternal&) = default;
};
using RunOutcomeError = std::variant<LimitExceeded, RunOutcomeInternal>;

// "0.3.0-draft"
inline constexpr std::string_view kRunReportVersion = "0.3.0-draft";
// The engine's implementation, as "backend" names it.
inline constexpr std::string_view kRunOutcomeBackend = "native";

// The skeleton document with its source table entries, begun as the report
// that the completing writers add to. The reads are only borrowed.
std::expected<ImmutableReport, RunOutcomeError> write_run_outcome_json(
    const RunOutcomeHeader& header, std::span<const SourceFileRead> reads, RunOutcomeMode mode);

}  // namespace quelt
