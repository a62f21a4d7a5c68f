/*
 * Compiles a specification into a plan and keeps plans in a holder, so that a later run can skip
 * the preparation. A run computes its key, asks prepare_run_plan for a stored or new plan, and
 * hands the plan to store_run_plan, which keeps it only if it was prepared and the key still
 * holds. The holder's map is touched only under its mutex, while preparing and verifying happen
 * outside the lock. Without a key, nothing is looked up or stored.
 */
#include "facade/runs/plans_holder.h"

#include <limits>
#include <utility>

#include "adapters/file_resolver/posix_file.h"
#include "application/file_entry/issues/entry_issues.h"
#include "application/file_entry/preparation/entry_capture.h"
#include "application/file_entry/preparation/entry_failure.h"
#include "application/file_entry/preparation/file_entry.h"
#include "core/overloaded.h"
#include "facade/host/host_resource_provider.h"
#include "facade/observers/owner_observer.h"
#include "facade/texts/failures.h"

namespace quelt {
namespace {

// The pointer borrows from the failure and is valid only as long as that lives. It is null for the
// other kinds of failure, so whoever takes it must accept null.
const LoadedSpecification* failure_specification(const FileEntryFailure& failure) {
  if (const auto* capture = std::get_if<std::unique_ptr<CaptureFailure>>(&failure)) {
    return (*capture)->specification.get();
  }
  if (const auto* refusal = std::get_if<std::unique_ptr<EntryRefusal>>(&failure)) {
    return (*refusal)->specification.get();
  }
  return nullptr;
}

bool same_host_language(const CallHostContext& left, const CallHostContext& right) {
  return left.host_language == right.host_language;
}

// A stored plan stays in the holder after the call that made it, so the copy lets go of that
// call's host port and progress sink. The language and registry stay, because prepare_run_plan
// compares them.
std::shared_ptr<const CallHostContext> snapshot_without_host_calls(const CallHostContext& host) {
  auto snapshot = std::make_shared<CallHostContext>(host);
  snapshot->host_port.reset();
  snapshot->progress_sink.reset();
  return snapshot;
}

}  // namespace

std::optional<PlanKey> plan_key_of_request(const CallHostContext& host,
                                           const std::string& specification_path,
                                           const std::optional<std::string>& project_path) {
  // With a registry the paths are used as given, so two spellings of one resource make two keys.
  // Otherwise the canonical text is used, and a path that has none gives no key.
  if (host.resource_registry) return PlanKey{specification_path, project_path};
  auto specification = canonical_path_text(specification_path);
  if (!specification) return std::nullopt;
  PlanKey key{*std::move(specification), std::nullopt};
  if (project_path) {
    auto project = canonical_path_text(*project_path);
    if (!project) return std::nullopt;
    key.project = *std::move(project);
  }
  return key;
}

std::vector<StoredPlan> evict_other_plans(PlansHolder& holder, const std::optional<PlanKey>& key) {
  // The evicted plans are moved out and handed to the caller, so they are destroyed after the lock
  // is released and not while others wait for it. An absent key evicts every plan.
  std::vector<StoredPlan> evicted;
  std::lock_guard lock(holder.mutex);
  for (auto entry = holder.plans.begin(); entry != holder.plans.end();) {
    if (key && entry->first == *key) {
      ++entry;
      continue;
    }
    evicted.push_back(std::move(entry->second));
    entry = holder.plans.erase(entry);
  }
  return evicted;
}

bool stored_plan_is_fresh(const CompiledPlan& plan) {
  const auto* prepared = std::get_if<plan_body::Prepared>(&plan.body);
  // A refused plan is not reused; its specification is prepared again.
  if (prepared == nullptr) return false;
  // Only the records made by the preparation are compared. If it recorded 3 documents and a run
  // then added 2 inputs, the count passed is 3 and a changed input does not make the plan stale.
  return prepared->entry->source().resources.resources.verify(prepared->prepared_resources)
      .has_value();
}

FileEntryPreparation prepare_entry_for_run(OwnerObserver& observer, const PlanRequestPaths& paths,
                                           const CallHostContext& host) {
  observer.observe(measurement_event::StageEntered{ApplicationPhase::Preparation});
  const FileEntryRequest request{paths.specification_path, paths.project_path, std::nullopt,
                                 host.host_language};
  FileEntryPreparation preparation =
      host.resource_registry
          ? prepare_file_entry_with_resources(request,
                                              host_resource_provider(host.resource_registry))
          : prepare_file_entry(request);
  // True only for a failure of the preparation itself, whereas a check reports true for any
  // diagnostic.
  observer.observe(measurement_event::StageCompleted{
      std::holds_alternative<FileEntryFailure>(preparation), ApplicationPhase::Preparation});
  return preparation;
}

std::shared_ptr<const CompiledPlan> compile_plan(std::shared_ptr<const CallHostContext> host,
                                                 std::string specification_path,
                                                 FileEntryPreparation preparation) {
  auto plan = std::make_shared<CompiledPlan>();
  plan->host = std::move(host);
  plan->specification_path = std::move(specification_path);
  if (auto* failure = std::get_if<FileEntryFailure>(&preparation)) {
    plan_body::Refused refused;
    refused.diagnostics = failure_diagnostics(*failure);
    // Capped before the issues are built from the list, so that the plan's issues and its
    // diagnostics cover the same entries.
    cap_diagnostics(refused.diagnostics);
    refused.domain = loaded_specification_domain(failure_specification(*failure));
    refused.index =
        std::make_shared<const IssueLocationIndex>(issue_location_index_of_failure(*failure));
    plan->issues = issues_from_diagnostics(refused.diagnostics, *refused.index);
    // Moved last, because the issues above still read the diagnostics and the index. A prepared
    // plan leaves `issues` empty, which is what later tells the two apart.
    plan->body = std::move(refused);
  } else {
    auto entry = std::make_shared<PreparedEntry>(std::get<PreparedEntry>(std::move(preparation)));
    // The index and the count below are read through `entry`, so both must come before it is moved
    // into the body.
    auto index = std::make_shared<const IssueLocationIndex>(issue_location_index_of_entry(*entry));
    // A record that cannot be counted leaves nothing to compare: the plan
    // is then never taken as fresh.
    const auto recorded = entry->source().resources.resources.recorded_count();
    plan->body = plan_body::Prepared{std::move(entry), std::move(index),
                                     recorded ? *recorded : std::numeric_limits<std::size_t>::max()};
  }
  return plan;
}

RunPlan prepare_run_plan(const std::shared_ptr<const CallHostContext>& host, PlansHolder& holder,
                         const PlanRequestPaths& paths, const std::optional<PlanKey>& key,
                         OwnerObserver& observer) {
  if (key) {
    // Copied out under the lock. The verification then runs without holding it, and the shared
    // pointers keep the plan alive if another thread evicts it meanwhile.
    std::optional<StoredPlan> stored;
    {
      std::lock_guard lock(holder.mutex);
      if (const auto found = holder.plans.find(*key); found != holder.plans.end()) {
        stored = found->second;
      }
    }
    // Language and registry are not part of the key, so they are compared here: the same path
    // under another registry must not find this plan. Verification comes last, as it is reached
    // only when the other tests pass.
    if (stored && same_host_language(*stored->host, *host) &&
        stored->host->resource_registry == host->resource_registry &&
        stored_plan_is_fresh(*stored->plan)) {
      // The inputs the last run read were recorded after the preparation's
      // documents; this run reads them afresh, so that a rewritten input is
      // read as it now stands instead of being refused as changed.
      const auto& prepared = std::get<plan_body::Prepared>(stored->plan->body);
      // With 3 preparation records and 2 inputs, this keeps the 3 and drops the 2.
      prepared.entry->source().resources.resources.forget_after(prepared.prepared_resources);
      set_measurement_plan(observer.measurements(), "reused");
      // A reused plan comes with its stored host rather than the caller's. The last value is false
      // for a reused plan and true for one compiled by this call.
      return RunPlan{stored->host, stored->plan, false};
    }
  }
  FileEntryPreparation preparation = prepare_entry_for_run(observer, paths, *host);
  std::shared_ptr<const CompiledPlan> plan =
      compile_plan(host, paths.specification_path, std::move(preparation));
  set_measurement_plan(observer.measurements(), plan->issues.empty() ? "compiled" : "refused");
  return RunPlan{host, std::move(plan), true};
}

void store_run_plan(const CallHostContext& host, PlansHolder& holder, const PlanRequestPaths& paths,
                    const std::optional<PlanKey>& key,
                    const std::shared_ptr<const CompiledPlan>& plan) {
  if (!key) return;
  // The key is computed again because the path may lead elsewhere by now. If the two differ, the
  // plan is not stored under a key that no longer describes it.
  const std::optional<PlanKey> again =
      plan_key_of_request(host, paths.specification_path, paths.project_path);
  const bool store = again && *again == *key && plan->issues.empty() &&
                     std::holds_alternative<plan_body::Prepared>(plan->body);
  // Declared outside the locked block so that the replaced plan is destroyed only after the mutex
  // is released.
  std::optional<StoredPlan> released;
  {
    std::lock_guard lock(holder.mutex);
    const auto found = holder.plans.find(*key);
    if (found != holder.plans.end()) released = std::move(found->second);
    if (store) {
      holder.plans.insert_or_assign(*key, StoredPlan{snapshot_without_host_calls(host), plan});
    } else if (found != holder.plans.end()) {
      // When the new plan is not kept, the old one goes too. Its contents were just moved out, and
      // a later lookup would otherwise find an entry with null pointers.
      holder.plans.erase(found);
    }
  }
}

std::optional<std::string> plan_domain(const CompiledPlan& plan) {
  return std::visit(Overloaded{
                        [](const plan_body::Prepared& prepared) {
                          // A prepared plan gets its domain from the specification on each call; a
                          // refused one kept it at compile time, since the failure it came from is
                          // gone.
                          return loaded_specification_domain(prepared.entry->specification.get());
                        },
                        [](const plan_body::Refused& refused) { return refused.domain; },
                    },
                    plan.body);
}

}  // namespace quelt
