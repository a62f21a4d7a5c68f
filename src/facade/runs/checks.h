// The shape of every check and run-graph result (members, extra
// diagnostics with the index that locates them, the path), the status
// rules of runs, members and checks, the gathering of their issues, and
// the check of one specification file (`spec_check`).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <variant>
#include <vector>

#include "application/issue_location/issue_location_fwd.h"
#include "core/diagnostic/diagnostic.h"
#include "facade/texts/failures.h"
#include "facade/observers/observers_fwd.h"
#include "facade/observers/progress.h"
#include "facade/texts/summary_text.h"
#include "facade/runs/run_outcome.h"
#include "facade/host/run_status.h"
#include "facade/runs/specification_request.h"

namespace quelt {

struct PreparedEntry;

// A member result that carries its own diagnostics, their index and its
// issue count (a submission section).
class MemberResult {
 public:
  virtual ~MemberResult() = default;
  virtual std::vector<Diagnostic> result_diagnostics() const = 0;
  virtual const IssueLocationIndex& result_index() const = 0;
  virtual std::uint64_t issue_count() const = 0;
};

using MemberOutcome = std::variant<std::vector<Diagnostic>, std::unique_ptr<RunOutcome>,
                                   std::unique_ptr<MemberResult>>;

struct MemberRecord {
  std::optional<std::string> name;
  // Written into the "source" and "entry" context fields of the member's
  // diagnostics before they are located.
  std::optional<std::string> source_entry;
  MemberOutcome outcome;
  // A check member's prepared entry, when it prepared.
  std::shared_ptr<const PreparedEntry> entry;
  // Locates a Diagnostics member's diagnostics.
  std::shared_ptr<const IssueLocationIndex> index;
  std::shared_ptr<OwnerObserver> observer;
};

struct Check {
  std::vector<MemberRecord> members;
  std::vector<Diagnostic> extra_diagnostics;
  std::shared_ptr<const IssueLocationIndex> extra_index;
  std::string path;
};

RunStatus run_status(const RunOutcome& outcome);
RunStatus handle_status(const MemberRecord& member);
// True when the check is failed: extra diagnostics, or a member that is
// not succeeded.
bool check_has_issues(const Check& check);
// Extra issues first, then each member's in member order.
std::vector<Issue> gather_member_issues(const Check& check);

// The summary of a check, and of one run (its output's shape as extra).
Summary summarise_check(const Check& check);
Summary run_summary_lines(const RunOutcome& outcome);
// One member line per (name, run) pair, in order.
std::vector<SummaryMember> project_run_member_lines(
    const std::vector<std::pair<std::string, const RunOutcome*>>& runs);

// A member's timing rows: its run's observer, else its own; none without.
std::vector<TimingRow> member_timing_rows(const MemberRecord& member);
std::vector<TimingRow> run_timing_rows(const RunOutcome& outcome);
// Every member's rows, in member order.
std::vector<TimingRow> collect_member_timings(const std::vector<MemberRecord>& members);

// The entry issues of one specification (at most 10,000, with their
// index), between the "preparation" stage events, and the prepared entry
// when it prepared.
struct CheckedEntry {
  std::vector<Diagnostic> diagnostics;
  std::shared_ptr<const IssueLocationIndex> index;
  std::shared_ptr<const PreparedEntry> entry;
};
CheckedEntry prepare_check_entry_issues(const CallHostContext& host,
                                        const std::string& specification_path,
                                        const std::optional<std::string>& project_path,
                                        OwnerObserver& observer);
// None when the token is cancelled.
std::optional<CheckedEntry> check_entry_cancellable(const CallHostContext& host,
                                                    const std::string& specification_path,
                                                    const std::optional<std::string>& project_path,
                                                    OwnerObserver& observer,
                                                    const CancelToken& cancel);

Check make_check(std::string path, CheckedEntry entry, std::shared_ptr<OwnerObserver> observer);

// `spec_check` without a parent, and with one.
std::expected<Check, Failure> check_specification(const SpecificationRequest& request);
std::expected<Check, Failure> check_fragment(const SpecificationRequest& request);

}  // namespace quelt
