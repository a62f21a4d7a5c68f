// The files of a save. A run holds in memory what it would write, each file
// bound to the slot of its declaration ("report" for `output.report`,
// "path" for `output.path`, the report always first) with its publication
// target opened when the run ended. A save plans the files it may write,
// publishes them in order through the publisher, and records on the run
// how far it got and why it stopped.
//
// The planned files of a submission's sections go the same way as
// entries that borrow their records.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/file_publication/publication_target.h"
#include "adapters/file_publication/staged_file.h"
#include "adapters/publisher/publisher.h"
#include "adapters/report_storage/immutable_report.h"
#include "core/diagnostic/diagnostic.h"
#include "core/file/content_digest.h"

namespace quelt {

enum class ArtifactSlot : std::uint8_t { Report, Path };
// "report" or "path".
std::string_view artifact_slot_name(ArtifactSlot slot);

// One file an outcome holds ready to publish: its target text as the
// specification declares it, its content shared with the run, the ends of
// the writer's chunks, its opened target, and the record the saved report
// lists among its "artifacts" once the file is published.
struct PreparedArtifact {
  std::string path;
  SharedBytes content;
  PublicationTarget target;
  ArtifactSlot slot = ArtifactSlot::Path;
  std::vector<std::uint64_t> chunk_ends;
  JsonValue record = JsonValue::object();
  // The digest of `content`, taken when it was written.
  std::optional<ContentDigest> digest;
};

struct PlannedSaveEntry {
  const PublicationTarget* target = nullptr;
  std::string_view path;
  SharedBytes content;
  // Ascending, ending at the content's length; empty for one piece.
  std::span<const std::uint64_t> piece_ends;
};

// Appends one entry per artifact, in order.
void prepared_artifact_save_entries(std::span<const PreparedArtifact* const> artifacts,
                                    std::vector<PlannedSaveEntry>& entries);

// What a finished run can publish: its artifacts in slot order, or, when
// preparing them for publication failed, the diagnostics that say why; and
// the run's report, which a save stores with the records of what it
// published.
struct RunPublication {
  std::vector<PreparedArtifact> artifacts;
  std::vector<Diagnostic> failure;
  bool prepared = true;
  std::shared_ptr<const ImmutableReport> report;
};

// How far the last save of a run got.
struct RunSaveState {
  bool saved = false;
  // The run's report with the records of the files published so far; none
  // before a save, or for a run without a report.
  std::shared_ptr<const ImmutableReport> saved_report;
  std::uint64_t entered = 0;
  std::uint64_t completed = 0;
  std::vector<std::string> published;
  // The diagnostics of the last save; empty after a complete one.
  std::vector<Diagnostic> diagnostics;
};

struct NothingToSave {};
struct PlannedSave {
  std::vector<const PreparedArtifact*> artifacts;
  // The run's report admitted for storage with its "artifacts" emptied;
  // none for a run without a report.
  std::optional<ImmutableReport> admitted;
};
using SavePlan = std::variant<NothingToSave, std::vector<Diagnostic>, PlannedSave>;

// Restricted to the report when `report_only` is set or the run did not
// succeed; a run whose outputs could not be prepared answers their
// diagnostics, and a report that cannot be admitted for storage the
// refusal "publication_report_limit" of step "output".
SavePlan plan_save(const RunPublication& publication, bool succeeded, bool report_only);

// Why a save stopped at file `position` of its list.
enum class SaveStop : std::uint8_t {
  Target = 0,      // resolving or comparing the target failed
  SameTarget = 1,  // an earlier file of the save names the same target
  Staging = 2,
  Cancelled = 3,
  Publication = 4,
};
struct SaveStopAt {
  SaveStop stop = SaveStop::Publication;
  std::size_t position = 0;
  std::optional<PublicationError> error;
  // The files, from the first, published before the stop.
  std::size_t published = 0;
  // For SameTarget: the earlier file naming the target.
  std::size_t earlier = 0;
};

// The file's place: "memory:" and its path for a host registry's target,
// the directory and name on the file system.
std::string published_target_text(const PublicationTarget& target);

// Stages every file (taking over those already staged, under the save's
// locks on their directories), then publishes them in order; `keep_going`
// is asked between the chunks of each file and once more when every file is
// staged. The published target texts, or where the save stopped (every file
// after the stop released, none left staged).
std::expected<std::vector<std::string>, SaveStopAt> publish_planned_entries(
    std::span<const PlannedSaveEntry> files, const std::function<bool()>& keep_going);
// The same for a run's artifacts.
std::expected<std::vector<std::string>, SaveStopAt> publish_planned_files(
    std::span<const PreparedArtifact* const> files, const std::function<bool()>& keep_going);

// Records a save of `plan` on the run: the files published, the admitted
// report with the records of those files appended to its "artifacts" as
// the saved report, and for a stop at position i of the plan the
// diagnostic at "output.<slot>" with the target, entered and completed.
void apply_save_outcome(RunSaveState& state, const PlannedSave& plan,
                        std::span<const std::string> published,
                        const std::optional<SaveStopAt>& stop);

// Clears the run's save state and records `diagnostics` as its save
// diagnostics, when a save is refused before anything is published.
void replace_save_diagnostics(RunSaveState& state, std::vector<Diagnostic> diagnostics);

}  // namespace quelt
