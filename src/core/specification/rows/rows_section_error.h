// How building the rows section of a specification fails: an error of a
// step it runs, passed on unchanged (a filter's limit, the phase analysis, a
// window's binding, reference collection), a list of issues, a list of
// reasons with the spec paths they concern, or the bare refusal of a
// declaration it cannot build rows from.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/ast/spec_error.h"
#include "core/diagnostic/diagnostic.h"
#include "core/expression/binding_findings.h"
#include "core/front_end/phases/row_phases.h"

namespace quelt::rows {

// A template derivation reads, by its bare name, a catalogued column the
// template does not produce.
struct TemplateColumnRead {
  std::string path;
  std::string identifier;
  std::string row;
  friend bool operator==(const TemplateColumnRead&, const TemplateColumnRead&) = default;
};

using RowIssue = std::variant<FunctionFinding, Diagnostic, TemplateColumnRead>;

// A reason with the spec path it concerns.
struct RowDetail {
  std::string reason;
  std::string path;
  friend bool operator==(const RowDetail&, const RowDetail&) = default;
};

namespace rows_error {
struct Issues {
  std::vector<RowIssue> issues;
  friend bool operator==(const Issues&, const Issues&) = default;
};
struct Details {
  std::vector<RowDetail> details;
  friend bool operator==(const Details&, const Details&) = default;
};
}  // namespace rows_error

// The bare refusal is SpecError's own refusal (`spec_refusal()`).
using RowsSectionError =
    std::variant<SpecError, RowPhaseFailure, rows_error::Issues, rows_error::Details>;

}  // namespace quelt::rows
