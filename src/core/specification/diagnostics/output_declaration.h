// The rules that read a specification's output declaration: the artifact
// format and file stem of a path, the checks of the output section with
// their failures, the diagnostics of those failures, and the validated
// output order as column positions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/ast/ast_terms.h"
#include "core/diagnostic/diagnostic.h"

namespace quelt {

// How an output order term orders, carried along unchanged.
struct OutputOrderSettings {
  bool descending = false;
  NullsPlacement nulls = NullsPlacement::Unspecified;
  friend bool operator==(const OutputOrderSettings&, const OutputOrderSettings&) = default;
};

struct OutputOrderTerm {
  std::string column;
  OutputOrderSettings settings;
  friend bool operator==(const OutputOrderTerm&, const OutputOrderTerm&) = default;
};

// What the output checks read of a checked specification.
struct OutputDeclarationFields {
  std::vector<std::string> declared_columns;  // the `columns` names, in order
  std::string output_path;                    // empty when not written
  std::vector<std::string> output_columns;
  std::vector<OutputOrderTerm> order_terms;
  std::vector<std::uint64_t> key_positions;  // `keys` as declared column positions
  std::optional<std::string> decimals;       // canonical integer text, when written
};

// "csv" or "parquet" by the extension of the last path piece that is
// neither empty nor "."; none for any other extension or none at all.
std::optional<std::string_view> output_format_from_path(std::string_view path);
// That piece without its extension ("out/a.b.csv" gives "a.b"; a piece whose
// only "." leads it is kept whole).
std::string output_file_stem(std::string_view path);

namespace output_failure {
struct UnknownProfile {
  std::string path;
  friend bool operator==(const UnknownProfile&, const UnknownProfile&) = default;
};
struct InvalidDecimals {
  std::string text;
  friend bool operator==(const InvalidDecimals&, const InvalidDecimals&) = default;
};
struct DecimalsNotApplicable {
  std::string path;
  friend bool operator==(const DecimalsNotApplicable&, const DecimalsNotApplicable&) = default;
};
struct DuplicateColumn {
  std::uint64_t position = 0;
  std::string name;
  friend bool operator==(const DuplicateColumn&, const DuplicateColumn&) = default;
};
struct UndeclaredColumn {
  std::uint64_t position = 0;
  std::string name;
  friend bool operator==(const UndeclaredColumn&, const UndeclaredColumn&) = default;
};
struct InternalKey {
  std::uint64_t position = 0;  // in `keys`
  std::string name;
  friend bool operator==(const InternalKey&, const InternalKey&) = default;
};
struct DuplicateOrderTerm {
  std::uint64_t position = 0;
  std::string name;
  friend bool operator==(const DuplicateOrderTerm&, const DuplicateOrderTerm&) = default;
};
struct UndeclaredOrderColumn {
  std::uint64_t position = 0;
  std::string name;
  friend bool operator==(const UndeclaredOrderColumn&, const UndeclaredOrderColumn&) = default;
};
}  // namespace output_failure

using OutputFailure =
    std::variant<output_failure::UnknownProfile, output_failure::InvalidDecimals,
                 output_failure::DecimalsNotApplicable, output_failure::DuplicateColumn,
                 output_failure::UndeclaredColumn, output_failure::InternalKey,
                 output_failure::DuplicateOrderTerm, output_failure::UndeclaredOrderColumn>;

// Every failure of the output declaration, in this order: the path's
// profile, the decimals, the output columns, the keys, the order terms.
std::vector<OutputFailure> resolve_output_declaration(const OutputDeclarationFields& fields);

Diagnostic build_output_diagnostic(const OutputFailure& failure);

// OutputUnknownProfile at the given paths, with the path and the permitted
// extensions.
Diagnostic output_profile_diagnostic(std::string_view path, std::vector<std::string> spec_paths);

// Each order term's declared column position with its settings. Asked only
// of a declaration without failures: an undeclared column is a broken
// invariant.
std::vector<std::pair<std::uint64_t, OutputOrderSettings>> resolve_output_order(
    const std::vector<OutputOrderTerm>& terms, const std::vector<std::string>& declared_columns);

}  // namespace quelt
