// One submitted column, or one value-level entry of a column, composed into
// the variable a Define document describes, checked against the section it
// is composed for.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/submission_composition/composed_define.h"
#include "core/submission_composition/path_diagnostic.h"

namespace quelt {

class Document;
struct ColumnCompositionContext;

// The value node of each `max_length` verification of the column entry's
// `verifications` sequence, in list order; items of other shapes are
// passed over.
std::vector<std::uint64_t> find_max_length_verifications(const Document& document,
                                                         std::uint64_t entry);
// The decimal texts of those whose `max` is an integer, in list order.
std::vector<std::string> collect_max_length_values(const Document& document, std::uint64_t entry);
// column_path + ".verifications[i].allowed_values" for each item i (every
// item counted) that declares allowed_values.
std::vector<std::string> collect_allowed_values_paths(const Document& document, std::uint64_t entry,
                                                      std::string_view column_path);

// The column path of a submission path: without its trailing ".submission".
std::string_view submission_column_path(std::string_view submission_path);

// The variable, or none (with its one finding) for a column without a
// submission section or without origins. Findings are appended; the
// identifier of a declared codelist enters `used_codelists` whether or not
// the project declares it.
std::optional<ComposedColumn> compose_submission_column(
    const ColumnCompositionContext& context, const SubmissionColumnEntry& column,
    std::string_view submission_path, std::span<const AstNodeId> derivations, bool value_level,
    std::vector<PathDiagnostic>& diagnostics, std::set<std::string, std::less<>>& used_codelists);

}  // namespace quelt
