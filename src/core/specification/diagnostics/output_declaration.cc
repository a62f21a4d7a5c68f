/*
 * Checks an output declaration and reports what is wrong with it in two stages. The resolver
 * gathers failures as plain variant values, carrying positions and names, and a separate visitor
 * turns one failure into a diagnostic with its spec path. Format and file stem both come from the
 * same last path piece, so they agree on which part of the path is the file name. Order terms are
 * turned into column positions by a function that relies on the resolver having found no failures.
 */
#include "core/specification/diagnostics/output_declaration.h"

#include <algorithm>
#include <type_traits>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt {

namespace {

// Inclusive limit, shared by the check and the text of its diagnostic so that the two cannot drift
// apart.
constexpr std::uint64_t kMaximumDecimals = 18;

// The last piece of a path that is neither empty nor "."; a backslash is
// no separator.
std::string_view last_output_path_piece(std::string_view path) {
  // Walks backwards, with `end` just past the piece under test: "out/a.csv/./" yields an empty
  // piece, then ".", then "a.csv".
  std::size_t end = path.size();
  while (true) {
    // Without the test for zero, `end - 1` would wrap around and the search would cover the whole
    // path again, so a path such as "/" would never finish.
    const std::size_t slash = end == 0 ? std::string_view::npos : path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view piece = path.substr(begin, end - begin);
    if (!piece.empty() && piece != ".") return piece;
    if (slash == std::string_view::npos) return {};
    end = slash;
  }
}

// Only `text` is folded, so `lower` must already be in lower case. Bytes outside A to Z are
// compared unchanged.
bool equals_ascii_folded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t index = 0; index < text.size(); ++index) {
    char c = text[index];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[index]) return false;
  }
  return true;
}

// Decimals as an unsigned 8-bit integer: an optional "+" and digits only.
std::optional<std::uint64_t> read_output_decimals(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the value at 2559 or below, so a long run of digits cannot
    // overflow. Leading zeros are accepted: "007" reads as 7.
    if (value > 255) return std::nullopt;
  }
  return value;
}

bool contains_output_name(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string indexed_path(std::string_view list, std::uint64_t position) {
  std::string path(list);
  path += '[';
  path += std::to_string(position);
  path += ']';
  return path;
}

}  // namespace

// The result views a string literal rather than `path`, so it stays valid after the path is gone.
// "A.CSV" gives "csv", while "a.csv.gz" gives none.
std::optional<std::string_view> output_format_from_path(std::string_view path) {
  const std::string_view piece = last_output_path_piece(path);
  const std::size_t dot = piece.rfind('.');
  // A leading dot starts a name, not an extension, so ".csv" has no format.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = piece.substr(dot + 1);
  if (equals_ascii_folded(extension, "csv")) return std::string_view("csv");
  if (equals_ascii_folded(extension, "parquet")) return std::string_view("parquet");
  return std::nullopt;
}

// Cuts at the last dot whatever the extension is, so "a.txt" gives "a" although it has no known
// format. A path without a usable piece gives an empty stem.
std::string output_file_stem(std::string_view path) {
  const std::string_view piece = last_output_path_piece(path);
  const std::size_t dot = piece.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(piece);
  return std::string(piece.substr(0, dot));
}

std::vector<OutputFailure> resolve_output_declaration(const OutputDeclarationFields& fields) {
  std::vector<OutputFailure> failures;
  const std::optional<std::string_view> format = output_format_from_path(fields.output_path);
  // An empty path has no extension and is reported here too. The checks below still run, so one
  // call can return several failures.
  if (!format) failures.push_back(output_failure::UnknownProfile{fields.output_path});

  if (fields.decimals) {
    const std::optional<std::uint64_t> decimals = read_output_decimals(*fields.decimals);
    // Unreadable text and a value above the limit end in the same failure: 18 passes, 19 is over
    // the limit, and 256 is already refused by the reader.
    if (!decimals || *decimals > kMaximumDecimals) {
      failures.push_back(output_failure::InvalidDecimals{*fields.decimals});
    } else if (format == "parquet") {
      failures.push_back(output_failure::DecimalsNotApplicable{fields.output_path});
    }
  }

  const std::vector<std::string>& outputs = fields.output_columns;
  for (std::size_t position = 0; position < outputs.size(); ++position) {
    const std::string& name = outputs[position];
    const auto earlier = outputs.begin() + static_cast<std::ptrdiff_t>(position);
    // Searches only the names before this position, where a result equal to `earlier` means not
    // found. For a, b, a only position 2 is reported. An undeclared name written twice is reported
    // first as undeclared, then as a duplicate.
    if (std::find(outputs.begin(), earlier, name) != earlier) {
      failures.push_back(output_failure::DuplicateColumn{position, name});
    } else if (!contains_output_name(fields.declared_columns, name)) {
      failures.push_back(output_failure::UndeclaredColumn{position, name});
    }
  }

  for (std::size_t position = 0; position < fields.key_positions.size(); ++position) {
    const std::uint64_t column = fields.key_positions[position];
    QUELT_CHECK_LT(column, fields.declared_columns.size(), "a key names a declared column");
    const std::string& name = fields.declared_columns[column];
    if (!contains_output_name(outputs, name)) {
      // `position` is the index within the keys, not the declared column, because the diagnostic's
      // path is written as "keys[position]".
      failures.push_back(output_failure::InternalKey{position, name});
    }
  }

  const std::vector<OutputOrderTerm>& terms = fields.order_terms;
  for (std::size_t position = 0; position < terms.size(); ++position) {
    const std::string& name = terms[position].column;
    // Terms are compared by column alone, so the same column with another direction or nulls
    // placement still counts as repeated.
    const bool repeated =
        std::any_of(terms.begin(), terms.begin() + static_cast<std::ptrdiff_t>(position),
                    [&](const OutputOrderTerm& term) { return term.column == name; });
    if (repeated) {
      failures.push_back(output_failure::DuplicateOrderTerm{position, name});
    } else if (!contains_output_name(fields.declared_columns, name)) {
      failures.push_back(output_failure::UndeclaredOrderColumn{position, name});
    }
  }
  return failures;
}

Diagnostic output_profile_diagnostic(std::string_view path, std::vector<std::string> spec_paths) {
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::OutputUnknownProfile;
  diagnostic.spec_paths = std::move(spec_paths);
  diagnostic.with("path", json_string_value(path))
      .with("permitted", JsonValue::array(json_string_array_from_texts({".csv", ".parquet"})));
  return diagnostic;
}

Diagnostic build_output_diagnostic(const OutputFailure& failure) {
  return std::visit(
      [](const auto& found) -> Diagnostic {
        using F = std::decay_t<decltype(found)>;
        using namespace output_failure;
        if constexpr (std::is_same_v<F, UnknownProfile>) {
          return output_profile_diagnostic(found.path, {"output.path"});
        } else if constexpr (std::is_same_v<F, InvalidDecimals>) {
          // The refused text is reported as a number, so it must parse as one even though it is
          // not valid as decimals, as with 19.
          std::optional<Number> actual = Number::parse(found.text);
          QUELT_CHECK(actual.has_value(), "canonical integer");
          Diagnostic diagnostic =
              new_diagnostic_at_path(DiagnosticKind::OutputInvalidDecimals, "output.decimals");
          diagnostic
              .with("expected", json_string_value("an integer from 0 through " +
                                                  std::to_string(kMaximumDecimals)))
              .with("actual", JsonValue::number(std::move(*actual)));
          return diagnostic;
        } else if constexpr (std::is_same_v<F, DecimalsNotApplicable>) {
          Diagnostic diagnostic = new_diagnostic_at_path(
              DiagnosticKind::OutputDecimalsNotApplicable, "output.decimals");
          diagnostic.with("path", json_string_value(found.path))
              .with("profile", json_string_value("parquet"));
          return diagnostic;
        } else if constexpr (std::is_same_v<F, DuplicateColumn>) {
          Diagnostic diagnostic =
              new_diagnostic_at_path(DiagnosticKind::OutputDuplicateColumn,
                                     indexed_path("output.columns", found.position));
          diagnostic.with("column", json_string_value(found.name))
              .with("identifier", json_string_value(found.name));
          return diagnostic;
        } else if constexpr (std::is_same_v<F, UndeclaredColumn>) {
          Diagnostic diagnostic =
              new_diagnostic_at_path(DiagnosticKind::OutputUndeclaredColumn,
                                     indexed_path("output.columns", found.position));
          diagnostic.with("column", json_string_value(found.name));
          return diagnostic;
        } else if constexpr (std::is_same_v<F, InternalKey>) {
          Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::OutputInternalKey,
                                                         indexed_path("keys", found.position));
          diagnostic.with("column", json_string_value(found.name));
          return diagnostic;
        } else if constexpr (std::is_same_v<F, DuplicateOrderTerm>) {
          Diagnostic diagnostic =
              new_diagnostic_at_path(DiagnosticKind::OutputDuplicateOrderTerm,
                                     indexed_path("output.order_by", found.position));
          diagnostic.with("column", json_string_value(found.name));
          return diagnostic;
        } else {
          // Makes a newly added failure type stop the build here instead of being reported as an
          // undeclared order column.
          static_assert(std::is_same_v<F, UndeclaredOrderColumn>);
          Diagnostic diagnostic =
              new_diagnostic_at_path(DiagnosticKind::OutputUndeclaredOrderColumn,
                                     indexed_path("output.order_by", found.position));
          diagnostic.with("column", json_string_value(found.name));
          return diagnostic;
        }
      },
      failure);
}

// Keeps the order of the terms: with declared columns a, b, c, the terms c, a give positions 2, 0.
std::vector<std::pair<std::uint64_t, OutputOrderSettings>> resolve_output_order(
    const std::vector<OutputOrderTerm>& terms, const std::vector<std::string>& declared_columns) {
  std::vector<std::pair<std::uint64_t, OutputOrderSettings>> order;
  order.reserve(terms.size());
  for (const OutputOrderTerm& term : terms) {
    const auto found = std::find(declared_columns.begin(), declared_columns.end(), term.column);
    // Without this check a missing name would yield the number of declared columns, a position one
    // past the last.
    QUELT_CHECK(found != declared_columns.end(), "validated output order names a declared column");
    order.emplace_back(static_cast<std::uint64_t>(found - declared_columns.begin()),
                       term.settings);
  }
  return order;
}

}  // namespace quelt
