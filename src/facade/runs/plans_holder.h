// The compiled plans a lazy specification object keeps between its runs.
// A run reuses the stored plan of its own paths when nothing its
// preparation depended on has changed (the host language, the resource
// registry, and every resource the entry read), and otherwise prepares
// afresh ("compiled") or records that the preparation refused ("refused").
// A refused plan is never stored.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "application/file_entry/preparation/file_entry_fwd.h"
#include "application/issue_location/issue_location_fwd.h"
#include "facade/host/host_context.h"
#include "facade/texts/issue_table.h"
#include "facade/host/plan_keys.h"

namespace quelt {

class OwnerObserver;

namespace plan_body {
struct Prepared {
  // Runs read their inputs through the entry's reader, so a run changes it.
  std::shared_ptr<PreparedEntry> entry;
  std::shared_ptr<const IssueLocationIndex> index;
  // The resources the preparation read are the first this many records of
  // the entry's reader; the inputs a run reads are recorded after them.
  std::size_t prepared_resources = 0;
};
struct Refused {
  std::vector<Diagnostic> diagnostics;
  // The specification's top-level `domain` when the preparation read it.
  std::optional<std::string> domain;
  std::shared_ptr<const IssueLocationIndex> index;
};
}  // namespace plan_body

struct CompiledPlan {
  std::shared_ptr<const CallHostContext> host;
  std::string specification_path;
  // Empty exactly for a prepared plan.
  std::vector<Issue> issues;
  std::variant<plan_body::Prepared, plan_body::Refused> body;
};

struct StoredPlan {
  // The compiling context without its host port and progress sink.
  std::shared_ptr<const CallHostContext> host;
  std::shared_ptr<const CompiledPlan> plan;
};

class PlansHolder {
 public:
  // Only the R thread uses a holder; the lock keeps a streamed and a built
  // run of one object from interleaving their map updates. A poisoned
  // holder is used as it stands.
  std::mutex mutex;
  std::map<PlanKey, StoredPlan> plans;
};

// With a resource registry the paths as given; otherwise both
// canonicalised through the file system, and no key when either fails.
std::optional<PlanKey> plan_key_of_request(const CallHostContext& host,
                                           const std::string& specification_path,
                                           const std::optional<std::string>& project_path);

// Removes every plan whose key differs from `key` (all without a key) and
// hands them back, to be released after the lock is given up.
std::vector<StoredPlan> evict_other_plans(PlansHolder& holder, const std::optional<PlanKey>& key);

struct RunPlan {
  std::shared_ptr<const CallHostContext> host;
  std::shared_ptr<const CompiledPlan> plan;
  bool compiled = false;
};

struct PlanRequestPaths {
  std::string specification_path;
  std::optional<std::string> project_path;
};

// The stored plan when it may be reused, else a fresh preparation; records
// "reused", "compiled" or "refused" in the observer's measurements.
RunPlan prepare_run_plan(const std::shared_ptr<const CallHostContext>& host, PlansHolder& holder,
                         const PlanRequestPaths& paths, const std::optional<PlanKey>& key,
                         OwnerObserver& observer);

// A prepared plan whose preparation's resources all read back unchanged.
bool stored_plan_is_fresh(const CompiledPlan& plan);

// After a run that compiled its plan: stores it under the run's key when
// the key still computes to the same and the plan is prepared, else
// removes the key's entry.
void store_run_plan(const CallHostContext& host, PlansHolder& holder, const PlanRequestPaths& paths,
                    const std::optional<PlanKey>& key, const std::shared_ptr<const CompiledPlan>& plan);

// The preparation of the entry between the "preparation" stage events.
FileEntryPreparation prepare_entry_for_run(OwnerObserver& observer, const PlanRequestPaths& paths,
                                           const CallHostContext& host);

std::shared_ptr<const CompiledPlan> compile_plan(std::shared_ptr<const CallHostContext> host,
                                                 std::string specification_path,
                                                 FileEntryPreparation preparation);

// The prepared or refused plan's `domain` text.
std::optional<std::string> plan_domain(const CompiledPlan& plan);

}  // namespace quelt
