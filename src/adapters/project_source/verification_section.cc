/*
 * Builds a project's verification report by gathering the diagnostics of the selected items,
 * checking them against the project and putting them into the run outcome report. For calls and
 * test cases, item_diagnostics looks up one diagnostic per item, and
 * collect_environment_entry_contexts then strips the entry path from its spec paths; an
 * environment check has its findings converted by the services instead. Items, diagnostics and
 * contexts are matched by position, so their order must be kept throughout. Results are found by
 * the address of an item or selection, so the subject must be the very object the results were
 * keyed on. The report is written only after every check has passed.
 */
#include "adapters/project_source/verification_section.h"

#include <set>
#include <utility>

#include "adapters/project_source/project_source_records.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

// The detail is a borrowed address that identifies an item or selection, so it is of use only
// while the caller's subject lives.
std::unexpected<SectionFailure> section_failure(std::uint8_t code, const void* detail = nullptr) {
  return std::unexpected(SectionFailure{code, detail, {}});
}

// The diagnostics of the selected calls or cases, one per item, each at
// its function's path in the project file; the first item without a
// result is named.
std::expected<std::vector<Diagnostic>, SectionFailure> item_diagnostics(
    const ProjectSource& source, std::span<const std::uint64_t> function_index_list,
    std::span<const std::string> entry_paths, std::span<const VerificationItem> items,
    const SubjectResults& results, bool cases) {
  const auto& functions = source.body.project_functions;
  // The function entries, pairing the index list with the entry paths.
  const std::size_t pairs = std::min(function_index_list.size(), entry_paths.size());
  // Holds views into the project's own function names. A function listed twice, or two listed
  // functions sharing a name, ends in code 4.
  std::set<std::string_view> names;
  for (std::size_t number = 0; number < pairs; ++number) {
    // An index outside the project's functions is the data's fault, not a
    // broken invariant: the selection does not agree with the project.
    if (!functions || function_index_list[number] >= functions->size()) {
      return section_failure(4);
    }
    if (!names.insert((*functions)[function_index_list[number]].definition.name.text).second) {
      return section_failure(4);
    }
  }
  std::vector<Diagnostic> diagnostics;
  // A function may be selected by one item at most: items for functions 0, 1, 0 fail at the third.
  std::set<std::uint64_t> numbers;
  for (const VerificationItem& item : items) {
    // The range test must come first. It guards the index list, and since the loop above has
    // checked each number below pairs, it also makes the access to functions valid.
    if (item.function >= pairs ||
        !(*functions)[function_index_list[item.function]].language.has_value() ||
        !numbers.insert(item.function).second) {
      return section_failure(4);
    }
    const void* key = &item;
    // A call's result is keyed by the item itself, a test case's by the call it carries. A case of
    // another kind has no key and so fails with code 5, naming the item.
    if (cases) key = (item.kind == 3 || item.kind == 4) ? item.call : nullptr;
    const auto found = key == nullptr ? results.end() : results.find(key);
    if (found == results.end() || found->second.kind == 2 || !found->second.item_diagnostic) {
      return section_failure(5, &item);
    }
    diagnostics.push_back(*found->second.item_diagnostic);
  }
  return diagnostics;
}

}  // namespace

std::optional<std::vector<std::string>> render_function_entry_paths(
    const ProjectSource& source, std::span<const std::uint64_t> function_index_list) {
  std::vector<std::string> paths;
  // An empty list succeeds even without a project, as there is nothing to look up.
  if (function_index_list.empty()) return paths;
  if (!source.body.project) return std::nullopt;
  for (std::uint64_t index : function_index_list) {
    const auto member = find_function_member(*source.body.project, index);
    if (!member) return std::nullopt;
    paths.push_back(render_function_entry_path(member->position));
  }
  return paths;
}

std::expected<std::vector<Diagnostic>, SectionFailure> collect_environment_entry_contexts(
    std::vector<Diagnostic> diagnostics, std::span<const FunctionEntryContext> contexts,
    std::string_view project_file) {
  // Context n describes diagnostic n, so unequal counts cannot be paired.
  if (contexts.size() != diagnostics.size()) return section_failure(4);
  for (std::size_t diagnostic_idx = 0; diagnostic_idx < diagnostics.size(); ++diagnostic_idx) {
    Diagnostic& diagnostic = diagnostics[diagnostic_idx];
    const FunctionEntryContext& context = contexts[diagnostic_idx];
    // With entry path "functions[2]", the spec path "functions[2].name" becomes "name". The dot is
    // part of the prefix, so a path that is just "functions[2]" is refused.
    const std::string prefix = context.entry_path + ".";
    for (std::string& path : diagnostic.spec_paths) {
      if (!path.starts_with(prefix)) return section_failure(4);
      path.erase(0, prefix.size());
    }
    diagnostic.with("source", JsonValue::string(context.document));
    diagnostic.with("entry", JsonValue::string(std::string(project_file)));
    diagnostic.with("environment_path", JsonValue::string(context.entry_path));
  }
  return diagnostics;
}

std::expected<JsonReport, SectionFailure> build_project_verification_section(
    const ProjectSource& source, std::span<const std::uint64_t> function_index_list,
    const VerificationSubject& subject, const SubjectResults& results,
    const VerificationSectionServices& services) {
  // Worked out before the kind of selection is known. Having no paths is a failure only for calls
  // and test cases; an environment check goes on without them.
  const std::optional<std::vector<std::string>> entry_paths =
      render_function_entry_paths(source, function_index_list);
  std::vector<Diagnostic> diagnostics;
  const auto* calls = std::get_if<verification_selection::FunctionCalls>(&subject.selection);
  const auto* cases = std::get_if<verification_selection::TestCases>(&subject.selection);
  if (calls != nullptr || cases != nullptr) {
    if (!entry_paths) return section_failure(4);
    const std::vector<VerificationItem>& items = calls != nullptr ? calls->items : cases->items;
    auto found = item_diagnostics(source, function_index_list, *entry_paths, items, results,
                                  cases != nullptr);
    if (!found) return std::unexpected(std::move(found).error());
    // Each item's diagnostic moves into the function file of its function.
    if (found->size() != items.size()) return section_failure(4);
    QUELT_CHECK(source.body.project_path.has_value(), "explicit project source");
    std::vector<FunctionEntryContext> contexts;
    if (!items.empty()) {
      const auto& functions = source.body.project_functions;
      if (!functions || !source.body.project) return section_failure(4);
      const PreparedProject& project = *source.body.project;
      for (const VerificationItem& item : items) {
        // In range without a test here, because item_diagnostics has already refused an item whose
        // number is beyond the index list or the entry paths.
        const std::uint64_t index = function_index_list[item.function];
        // The function list and the project's index are separate records of the same functions, so
        // they must agree on the name at this position before the function file is trusted to be
        // the right one.
        if (index >= project.index.function_names.size() ||
            (*functions)[index].definition.name.text != project.index.function_names[index]) {
          return section_failure(4);
        }
        // Looked up again for the path of its document; the entry path it yields must match the
        // one rendered earlier, since that is the prefix about to be stripped.
        const auto member = find_function_member(project, index);
        if (!member ||
            render_function_entry_path(member->position) != (*entry_paths)[item.function]) {
          return section_failure(4);
        }
        contexts.push_back(
            FunctionEntryContext{member->document->path(), (*entry_paths)[item.function]});
      }
    }
    auto rebased =
        collect_environment_entry_contexts(std::move(*found), contexts, *source.body.project_path);
    if (!rebased) return std::unexpected(std::move(rebased).error());
    diagnostics = std::move(*rebased);
  } else if (std::holds_alternative<verification_selection::EnvironmentCheck>(subject.selection)) {
    // The key is the address of the selection inside this subject, so a copy of the subject would
    // not find its result.
    const auto found = results.find(&subject.selection);
    if (found == results.end() || found->second.kind != 2) {
      return section_failure(5, &subject.selection);
    }
    if (found->second.environment_findings.empty()) return section_failure(4);
    auto converted = services.environment_lock_diagnostics(source, source.body.host_language,
                                                           found->second.environment_findings);
    if (!converted) return section_failure(4);
    diagnostics = std::move(*converted);
  } else {
    return section_failure(6, &subject.selection);
  }

  // Tested after the diagnostics are gathered, so a missing item result (code 5) is reported ahead
  // of an unfinished run (code 4).
  if (subject.outstanding_count != 0) return section_failure(4);
  if (!subject.run_present || subject.run_state != 20) return section_failure(4);
  auto report = services.write_run_outcome_report();
  // Code 0 marks the writer's own failure, the one case in which the failure carries diagnostics.
  if (!report) return std::unexpected(SectionFailure{0, nullptr, std::move(report).error()});
  replace_report_diagnostics(*report, std::move(diagnostics));
  json_object_entry_mut(report->document, "verifications") = JsonValue::array();
  return std::move(*report);
}

}  // namespace quelt
