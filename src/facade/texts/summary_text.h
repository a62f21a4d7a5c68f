// The printed lines of the facade: the message of a refused operation,
// counts and table shapes, and the summaries of checks, runs, project runs,
// submissions and lazy specification and project objects.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "facade/host/run_status.h"

namespace quelt {

struct Issue;

enum class RefusalVerb : std::uint8_t { Save = 0, Resolve, Select, Read, Lint, Schema };

// "cannot save ", ..., "cannot give the schema of ".
std::string_view refusal_verb_text(RefusalVerb verb);

struct RefusedOperation {
  RefusalVerb verb = RefusalVerb::Read;
  std::string subject;
};

// The verb's text followed by the subject.
std::string refused_operation_text(const RefusedOperation& operation);

// The operation's text, then ": " and the first issue's text with a count
// of the others, or ": " and the detail when there are no issues.
std::string refusal_message(const RefusedOperation& operation, std::span<const Issue> issues,
                            std::optional<std::string_view> detail);

// n, a blank, and the singular for exactly 1, else the plural.
std::string count_text(std::uint64_t n, std::string_view singular, std::string_view plural);
std::string specification_count_text(std::uint64_t n);
// "1 define.xml and 3 transport files".
std::string submission_files_text(std::uint64_t define_count, std::uint64_t transport_count);

struct OutputShape {
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
};
// "120 rows x 18 columns", or "no output".
std::string table_shape_text(const std::optional<OutputShape>& shape);

struct Summary {
  std::string headline;
  std::vector<std::string> lines;
  std::optional<std::string> first_issue;
};

struct SummarySubject {
  std::optional<std::string> extra;
  // "run", "check", "project run" or "submission".
  std::string kind;
  std::string name;
  RunStatus status = RunStatus::Succeeded;
};

struct SummaryMember {
  std::string name;
  std::string shape;
  std::uint64_t issue_count = 0;
  RunStatus status = RunStatus::Succeeded;
};

// The member names are padded to the longest of them, up to 65,535
// characters; a longer name is kept whole and its line is not aligned.
inline constexpr std::size_t kMemberNameWidthLimit = 65535;

Summary compose_summary(const SummarySubject& subject, std::span<const SummaryMember> members,
                        std::span<const Issue> issues);

// "quelt <kind> <path>" alone.
Summary lazy_object_summary_line(std::string_view kind, std::string_view path);
Summary spec_summary_line(std::string_view path);
Summary project_summary_line(std::string_view path);

}  // namespace quelt
