// The verification report's section for a subject that belongs to a project
// (its environment check, calls of its functions, test cases of its
// functions): the run outcome report of the subject's run with its
// diagnostics replaced by the findings of the selected items. Findings about
// functions are moved into the function file that declares the function.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "adapters/project_source/project_source.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_json.h"

namespace quelt {

// A selected call or test case, naming its function by number: function
// number n stands for the project function at function_index_list[n].
struct VerificationItem {
  std::uint64_t function = 0;
  // Test cases only: the item's kind and whether it carries a call (kinds
  // 3 and 4 do); its result is looked up with that call.
  std::uint8_t kind = 0;
  const VerificationItem* call = nullptr;
};

namespace verification_selection {
struct EnvironmentCheck {};
struct FunctionCalls {
  std::vector<VerificationItem> items;
};
struct TestCases {
  std::vector<VerificationItem> items;
};
// Any selection the report writer handles itself.
struct Other {};
}  // namespace verification_selection
using VerificationSelection =
    std::variant<verification_selection::EnvironmentCheck, verification_selection::FunctionCalls,
                 verification_selection::TestCases, verification_selection::Other>;

// The result of a selected item: kind 2 is an environment result (its
// findings' diagnostics come from the project services), any other kind is
// the result of a call or case, carrying its diagnostic at the function's
// path in the project file.
struct SubjectResult {
  std::uint8_t kind = 2;
  std::vector<Diagnostic> environment_findings;
  std::optional<Diagnostic> item_diagnostic;
};
// Keyed by the identity of the selected item (or of the selection itself
// for the environment check).
using SubjectResults = std::map<const void*, SubjectResult>;

struct VerificationSubject {
  bool run_present = false;
  std::uint8_t run_state = 0;  // 20: completed with a run outcome
  std::uint64_t outstanding_count = 0;
  VerificationSelection selection;
};

// The code and, where one is named, the item (or selection) it is about.
struct SectionFailure {
  std::uint8_t code = 4;
  const void* detail = nullptr;
  // The run outcome writer's own failure, passed on unchanged.
  std::vector<Diagnostic> writer_failure;
};

// What the section needs of neighbours not built here: the environment
// findings as diagnostics (project services), and the run outcome report of
// the subject's run.
class VerificationSectionServices {
 public:
  virtual std::optional<std::vector<Diagnostic>> environment_lock_diagnostics(
      const ProjectSource& source, std::optional<HostLanguage> host_language,
      std::span<const Diagnostic> findings) const = 0;
  virtual std::expected<JsonReport, std::vector<Diagnostic>> write_run_outcome_report() const = 0;

 protected:
  ~VerificationSectionServices() = default;
};

// For every entry of the function index list, the entry path of its
// function file ("functions[p]"), or nothing when one has no function file.
std::optional<std::vector<std::string>> render_function_entry_paths(
    const ProjectSource& source, std::span<const std::uint64_t> function_index_list);

// The function file and entry path of the function a diagnostic is about.
struct FunctionEntryContext {
  std::string document;
  std::string entry_path;
};

// Re-bases each diagnostic into its function file: every spec path must
// begin with the entry path and "."; the rest is kept, and the context
// names the file ("source"), the project file ("entry") and the entry path
// ("environment_path"). Code 4 otherwise.
std::expected<std::vector<Diagnostic>, SectionFailure> collect_environment_entry_contexts(
    std::vector<Diagnostic> diagnostics, std::span<const FunctionEntryContext> contexts,
    std::string_view project_file);

std::expected<JsonReport, SectionFailure> build_project_verification_section(
    const ProjectSource& source, std::span<const std::uint64_t> function_index_list,
    const VerificationSubject& subject, const SubjectResults& results,
    const VerificationSectionServices& services);

}  // namespace quelt
