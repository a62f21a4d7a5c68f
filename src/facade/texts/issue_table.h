// Issues: the rows of the one table in which the engine reports every
// problem to its host, made from the core's diagnostics.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/source_span.h"
#include "facade/texts/conditions.h"
#include "facade/host/host_value.h"

namespace quelt {

class PublicTable;
struct Diagnostic;
struct IssueLocationIndex;

// Line and column count from 1.
struct IssuePosition {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  friend bool operator==(const IssuePosition&, const IssuePosition&) = default;
};

struct IssuePlace {
  std::string file;
  std::optional<IssuePosition> position;
  friend bool operator==(const IssuePlace&, const IssuePlace&) = default;
};

// The diagnostic's context, as host values and as compact JSON text.
struct IssueContext {
  // A Map, entries ascending by key bytes.
  HostValue values;
  std::string text;
  friend bool operator==(const IssueContext&, const IssueContext&) = default;
};

struct Issue {
  Severity severity = Severity::Error;
  Phase phase = Phase::Validation;
  // The condition registry's own text, which outlives every issue.
  std::string_view code;
  std::optional<std::string> rule;
  std::vector<std::string> spec_path;
  std::optional<IssuePlace> location;
  std::string message;
  IssueContext context;
  std::optional<SourceSpan> source_span;
  std::optional<std::vector<std::string>> operand_route;
  friend bool operator==(const Issue&, const Issue&) = default;
};

// One issue for the diagnostic, located in `index` (possibly empty). A kind
// whose condition is not registered is an internal error.
Issue issue_from_condition(const Diagnostic& diagnostic, const IssueLocationIndex& index);

// Names the project member the diagnostics came from: its listed path as
// their "source" and "entry" context fields.
void set_source_entry(std::vector<Diagnostic>& diagnostics, const std::string& entry);

// The twelve columns "severity", "phase", "condition", "rule", "spec_paths",
// "file", "line", "column", "message", "context", "source_span",
// "operand_route", one row per issue in order. Unsigned numbers above
// 2^63 - 1 are written as 2^63 - 1.
PublicTable issues_table(std::span<const Issue> issues);

}  // namespace quelt
