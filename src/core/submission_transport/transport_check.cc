/*
 * Checks one held artifact against its composed dataset and returns the first failure as a
 * diagnostic. check_transport_artifact sets the order: size limits, column names, column types,
 * vocabulary values and, when the section names a transport, the refusal of an empty dataset and
 * the value rules. The cell passes use a position in the composed dataset as a column position in
 * the artifact, which is sound only after the names and types have matched. Findings about a cell
 * end by adding the key values of its row.
 */
#include "core/submission_transport/transport_check.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/conversion/value_json.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/submission_composition/composed_define.h"
#include "core/submission_composition/submission_diagnostic.h"
#include "core/submission_transport/codelist_value_index.h"
#include "core/submission_transport/held_artifact.h"
#include "core/submission_transport/held_cells_internal.h"
#include "core/value/scalar_order.h"

namespace quelt {

namespace {

// The limits are inclusive. The cell limit is tighter than the other two together: at 10,000,000
// rows it allows 64 columns, and at 1024 columns it allows 625,000 rows.
constexpr std::uint64_t kTransportColumnLimit = 1024;
constexpr std::uint64_t kTransportRowLimit = 10'000'000;
constexpr std::uint64_t kTransportCellLimit = 640'000'000;

constexpr std::string_view kHeldAccess = "held artifact access";
constexpr std::string_view kVocabularyDetail = "published artifact vocabulary value";

std::string dataset_spec_path(const ComposedDataset& dataset, std::string_view suffix) {
  std::string path;
  // The 9 is the length of "datasets.", so the appends below need no further allocation.
  path.reserve(9 + dataset.name.size() + suffix.size());
  path.append("datasets.").append(dataset.name).append(suffix);
  return path;
}

PathDiagnostic transport_limit_finding(const ComposedDataset& dataset, std::string_view resource,
                                       std::uint64_t limit, std::uint64_t actual) {
  PathDiagnostic finding =
      limit_failure_at_path(dataset_spec_path(dataset, ".transport"), FailureStep::Define,
                            FailureCode::ResourceLimit, ExceededLimit{resource, limit, actual});
  // The detail reads, for example, "columns: required 1100, limit 1024".
  std::string detail(resource);
  detail.append(": required ")
      .append(std::to_string(actual))
      .append(", limit ")
      .append(std::to_string(limit));
  return with_detail_text(std::move(finding), detail);
}

// The first limit exceeded is the one reported, so a dataset with too many columns and too many
// rows is reported for its columns. The cell product must stay last, since its bound relies on the
// two tests before it.
std::optional<PathDiagnostic> check_transport_limits(const ComposedDataset& dataset,
                                                     std::uint64_t rows) {
  const std::uint64_t columns = dataset.columns.size();
  if (columns > kTransportColumnLimit) {
    return transport_limit_finding(dataset, "columns", kTransportColumnLimit, columns);
  }
  if (rows > kTransportRowLimit) {
    return transport_limit_finding(dataset, "table_rows", kTransportRowLimit, rows);
  }
  // At most 1024 columns of 10^7 rows: the product cannot overflow.
  if (rows * columns > kTransportCellLimit) {
    return transport_limit_finding(dataset, "table_cells", kTransportCellLimit, rows * columns);
  }
  return std::nullopt;
}

// What the codelist and inventory tests of one metadata record ask of a
// cell.
struct VocabularyRule {
  // The codelist the metadata names, when the section has it.
  const ComposedCodelist* codelist = nullptr;
  // Its items, when it lists them (a dictionary's codelist has none).
  const CodelistValueIndex* items = nullptr;
  // Set when each present cell must be a text among the declared domains of the define.
  bool inventory = false;

  // A codelist without listed items gives nothing to test against, so a rule can name a codelist
  // and still answer false here.
  bool tests_cells() const { return items != nullptr || inventory; }
};

// The vocabulary rules of one check: each codelist's items are hashed once,
// the first time a column needs them.
class VocabularyRules {
 public:
  // The define must outlive this object: it is held by reference, and the codelist map holds
  // pointers into it.
  explicit VocabularyRules(const ComposedDefine& define)
      : define_(define), codelists_(index_codelists_by_id(define.codelists)) {}

  // The returned rule points into this object's indices and into the define, so it must not
  // outlive either. A codelist id that the define does not have leaves the rule without a codelist
  // test rather than failing.
  VocabularyRule rule_for(const SubmissionColumn& metadata) {
    VocabularyRule rule;
    rule.inventory = metadata.inventory_vocabulary && metadata.inventory_vocabulary->value;
    if (!metadata.codelist || codelists_.empty()) return rule;
    const auto found = codelists_.find(std::string_view(metadata.codelist->value));
    if (found == codelists_.end()) return rule;
    rule.codelist = found->second;
    const std::optional<CodelistItemList>& items = rule.codelist->codelist.items;
    if (!items) return rule;
    // The first lookup of a codelist creates a null entry, which the next line fills; a later
    // column or entry naming the same codelist finds the index ready.
    auto& index = indices_[rule.codelist];
    if (!index) index = std::make_unique<CodelistValueIndex>(items->items);
    rule.items = index.get();
    return rule;
  }

  // Which test the cell fails: none, the codelist's (which wins), or the
  // inventory's. A missing cell passes both.
  enum class Failure { None, Codelist, Inventory };
  Failure test(const VocabularyRule& rule, const CellRef& cell) const {
    if (std::holds_alternative<Missing>(cell)) return Failure::None;
    if (rule.items != nullptr && !rule.items->contains(cell)) return Failure::Codelist;
    if (rule.inventory) {
      const auto* text = std::get_if<std::string_view>(&cell);
      // The declared domains are texts, so a number or a date fails the inventory just as an
      // undeclared text does.
      if (text == nullptr || !define_.declared_domains.contains(*text)) return Failure::Inventory;
    }
    return Failure::None;
  }

 private:
  const ComposedDefine& define_;
  std::map<std::string_view, const ComposedCodelist*, std::less<>> codelists_;
  std::map<const ComposedCodelist*, std::unique_ptr<CodelistValueIndex>> indices_;
};

// The entry is the value-level entry whose rule was in force on the row, or null when the column's
// own rule was. It decides the path of the finding, and its id is added to the context.
PathDiagnostic vocabulary_finding(const ComposedDataset& dataset, const HeldArtifact& artifact,
                                  const ComposedColumn& column, std::uint64_t row,
                                  const CellRef& cell, const ComposedValueEntry* entry,
                                  const VocabularyRule& rule, VocabularyRules::Failure failure) {
  const bool codelist = failure == VocabularyRules::Failure::Codelist;
  std::string path = column_submission_spec_path(entry, dataset, column);
  path.append(codelist ? ".codelist" : ".inventory_vocabulary");
  PathDiagnostic finding = new_path_diagnostic(
      codelist ? DiagnosticKind::VerificationCodelistFailed
               : DiagnosticKind::SubmissionInventoryFailed,
      path, kVocabularyDetail);
  finding = with_context_text(std::move(finding), "dataset", dataset.name);
  finding = with_context_text(std::move(finding), "column", composed_column_name(column));
  finding = with_context_text(std::move(finding), "artifact", dataset.artifact);
  finding = with_context_value(std::move(finding), "row",
                               JsonValue::integer(static_cast<std::int64_t>(row)));
  finding = with_context_value(std::move(finding), "value", value_to_json(cell));
  if (entry != nullptr) finding = with_context_text(std::move(finding), "entry", entry->id);
  // The codelist is named for an inventory failure too, whenever the rule in force has one.
  if (rule.codelist != nullptr) {
    finding = with_context_text(std::move(finding), "codelist", rule.codelist->codelist.id.text);
  }
  return add_row_key_context(std::move(finding), dataset, artifact, row);
}

// Every cell of every column, in column order, against the codelist and
// inventory rules in force on its row.
std::expected<void, PathDiagnostic> check_vocabulary_values(const ComposedDefine& define,
                                                            const ComposedDataset& dataset,
                                                            const HeldArtifact& artifact) {
  // One set of rules serves the whole dataset, so columns and value-level entries that share a
  // codelist share its hashed items.
  VocabularyRules rules(define);
  const std::uint64_t rows = artifact.row_count();
  for (std::uint64_t column_idx = 0; column_idx < dataset.columns.size(); ++column_idx) {
    const ComposedColumn& column = dataset.columns[column_idx];
    const VocabularyRule column_rule = rules.rule_for(composed_submission(column));
    const std::uint64_t readable = artifact.readable_rows(column_idx);
    // Without value-level entries a single rule holds for the whole column, so its cells can be
    // walked through their typed storage. With entries the rule can change from row to row, and
    // the loop further down reads cell by cell.
    if (column.value_level.empty()) {
      // A readable count above 0 also means that the table has this column, so the pointer
      // dereferenced below is not null.
      if (column_rule.tests_cells() && readable > 0) {
        std::optional<PathDiagnostic> finding;
        held_cells::for_each_cell(
            *artifact.column(column_idx), 0, readable,
            [&](std::uint64_t row, const CellRef& cell) {
              const auto failure = rules.test(column_rule, cell);
              // Answering true continues the walk. On a failure the finding is stored outside the
              // lambda and false ends the walk, so the first bad row is the one reported.
              if (failure == VocabularyRules::Failure::None) return true;
              finding = vocabulary_finding(dataset, artifact, column, row, cell, nullptr,
                                           column_rule, failure);
              return false;
            });
        if (finding) return std::unexpected(std::move(*finding));
      }
      // This holds for a column without any rule as well. With 10 declared rows and 8 held, a bad
      // value in row 3 is reported first; if the 8 held cells pass, the shortfall is reported
      // instead.
      if (readable < rows) return std::unexpected(artifact_contract_diagnostic(dataset, kHeldAccess));
      continue;
    }
    // Kept in step with value_level, so that one index selects both an entry and its rule without
    // resolving the rule again on each row.
    std::vector<VocabularyRule> entry_rules;
    entry_rules.reserve(column.value_level.size());
    for (const ComposedValueEntry& entry : column.value_level) {
      entry_rules.push_back(rules.rule_for(composed_submission(entry.column)));
    }
    for (std::uint64_t row = 0; row < rows; ++row) {
      // The first entry that selects the row wins, and its rule replaces the column's rule
      // entirely: if that entry names no codelist, the cell is not tested against the column's
      // codelist. A row that no entry selects keeps the column's rule.
      const ComposedValueEntry* matched = nullptr;
      const VocabularyRule* rule = &column_rule;
      for (std::size_t entry_idx = 0; entry_idx < column.value_level.size(); ++entry_idx) {
        const auto selects = entry_selects_row(column.value_level[entry_idx], artifact, row, dataset);
        if (!selects) return std::unexpected(selects.error());
        if (*selects) {
          matched = &column.value_level[entry_idx];
          rule = &entry_rules[entry_idx];
          break;
        }
      }
      // The loop runs to the declared row count, not the readable one, so a table that is too
      // short shows up here as a failed read.
      const auto cell = read_held_cell(artifact, row, column_idx);
      if (!cell) return std::unexpected(artifact_contract_diagnostic(dataset, kHeldAccess));
      const auto failure = rules.test(*rule, *cell);
      if (failure != VocabularyRules::Failure::None) {
        return std::unexpected(
            vocabulary_finding(dataset, artifact, column, row, *cell, matched, *rule, failure));
      }
    }
  }
  return {};
}

// Which value rules a column's cells are held to.
struct ValueRules {
  bool text = false;
  bool strict_text = false;
  bool numbers = false;
  bool dates = false;

  // Gives the reason a cell breaks a rule in force, or none. Texts and numbers are settled in
  // their own branches whether or not their rule is on, so they never reach the date test.
  std::optional<TransportReason> reason(const CellRef& cell) const {
    if (const auto* text_cell = std::get_if<std::string_view>(&cell)) {
      if (text) return transport_text_reason(*text_cell, strict_text);
      return std::nullopt;
    }
    if (std::holds_alternative<std::int64_t>(cell) || std::holds_alternative<double>(cell)) {
      if (numbers) return transport_number_reason(cell);
      return std::nullopt;
    }
    if (dates && precedes_sas_date_origin(cell)) return TransportReason::Date;
    return std::nullopt;
  }
};

std::expected<void, PathDiagnostic> check_value_rules(const ComposedDefine& define,
                                                      const ComposedDataset& dataset,
                                                      const HeldArtifact& artifact) {
  const bool xpt = define.section.transport == TransportKind::Xpt;
  const std::uint64_t rows = artifact.row_count();
  for (std::uint64_t column_idx = 0; column_idx < dataset.columns.size(); ++column_idx) {
    const ComposedColumn& column = dataset.columns[column_idx];
    ValueRules value_rules;
    // XPT turns on the strict text rule and the number rule. A JSON transport gets only the plain
    // text rule, and only in the Submission context; in the Other context no flag is set and every
    // cell passes.
    value_rules.text = xpt || define.section.context == DefineContext::Submission;
    value_rules.strict_text = xpt;
    value_rules.numbers = xpt;
    // The date rule needs all three: XPT, an ADaM section and a column declared as a date or a
    // datetime.
    value_rules.dates = xpt && define.section.model == SectionModel::Adam &&
                        (column.entry.type.value == ColumnType::Date ||
                         column.entry.type.value == ColumnType::DateTime);
    const std::uint64_t readable = artifact.readable_rows(column_idx);
    if (readable > 0) {
      std::optional<PathDiagnostic> finding;
      held_cells::for_each_cell(*artifact.column(column_idx), 0, readable,
                                [&](std::uint64_t row, const CellRef& cell) {
                                  const auto reason = value_rules.reason(cell);
                                  if (!reason) return true;
                                  finding = transport_value_diagnostic(dataset, artifact, row,
                                                                       column_idx, cell, *reason);
                                  return false;
                                });
      if (finding) return std::unexpected(std::move(*finding));
    }
    // Tested again here so that this pass does not depend on the vocabulary pass having read every
    // declared row.
    if (readable < rows) return std::unexpected(artifact_contract_diagnostic(dataset, kHeldAccess));
  }
  return {};
}

}  // namespace

PathDiagnostic artifact_contract_diagnostic(const ComposedDataset& dataset,
                                            std::string_view detail) {
  return dataset_artifact_diagnostic(DiagnosticKind::ProducerContractMismatch, dataset, detail);
}

std::expected<void, PathDiagnostic> check_artifact_columns(
    const ComposedDataset& dataset, std::span<const std::string_view> names) {
  // The counts are compared first, and a mismatch keeps the loop from starting, so dataset.columns
  // is not indexed past its end when the artifact has more fields.
  bool same = names.size() == dataset.columns.size();
  for (std::size_t position = 0; same && position < names.size(); ++position) {
    same = names[position] == composed_column_name(dataset.columns[position]);
  }
  if (same) return {};
  return std::unexpected(artifact_contract_diagnostic(
      dataset, "published artifact fields or order differ from the output contract"));
}

// An entry selects a row when all of its conditions hold; an entry without conditions selects
// every row. A condition cell that cannot be read is an error, not a mismatch.
std::expected<bool, PathDiagnostic> entry_selects_row(const ComposedValueEntry& entry,
                                                      const HeldArtifact& artifact,
                                                      std::uint64_t row,
                                                      const ComposedDataset& dataset) {
  for (const CompiledWhereCondition& condition : entry.where) {
    const auto cell = read_held_cell(artifact, row, condition.column);
    if (!cell) {
      return std::unexpected(
          artifact_contract_diagnostic(dataset, "held artifact where column access"));
    }
    // Only a text cell can be listed. A missing or numeric cell stays unlisted, so it fails a
    // plain condition and meets a negated one.
    bool listed = false;
    if (const auto* text = std::get_if<std::string_view>(&*cell)) {
      for (const std::string& value : condition.values) {
        if (value == *text) {
          listed = true;
          break;
        }
      }
    }
    // Equality is the failing case on both sides: listed under a negated condition, or unlisted
    // under a plain one. With values "A" and "B", a cell "A" meets the plain condition and fails
    // the negated one.
    if (listed == condition.negated) return false;
  }
  return true;
}

// Gathers names and values in parallel arrays, in the dataset's column order rather than by key
// sequence number. A dataset without key columns gets two empty arrays.
PathDiagnostic add_row_key_context(PathDiagnostic diagnostic, const ComposedDataset& dataset,
                                   const HeldArtifact& artifact, std::uint64_t row) {
  JsonArray names;
  JsonArray values;
  for (std::uint64_t column_idx = 0; column_idx < dataset.columns.size(); ++column_idx) {
    const ComposedColumn& column = dataset.columns[column_idx];
    if (!column.key_sequence) continue;
    const auto cell = read_held_cell(artifact, row, column_idx);
    // An unreadable key cell replaces the caller's diagnostic with the contract one, so the
    // original finding is dropped.
    if (!cell) return artifact_contract_diagnostic(dataset, "held artifact key access");
    names.push_back(JsonValue::string(composed_column_name(column)));
    values.push_back(value_to_json(*cell));
  }
  diagnostic = with_context_value(std::move(diagnostic), "key_columns",
                                  JsonValue::array(std::move(names)));
  return with_context_value(std::move(diagnostic), "key_values",
                            JsonValue::array(std::move(values)));
}

PathDiagnostic transport_value_diagnostic(const ComposedDataset& dataset,
                                          const HeldArtifact& artifact, std::uint64_t row,
                                          std::uint64_t column, const CellRef& cell,
                                          TransportReason reason) {
  // Must precede the lookup of the column name, which indexes dataset.columns without a bounds
  // test.
  QUELT_CHECK_LT(column, dataset.columns.size(), "a reported cell is in a composed column");
  const std::string& name = composed_column_name(dataset.columns[column]);
  std::string path = dataset_spec_path(dataset, ".columns.");
  path.append(name);
  // The reason picks the kind: text reasons share one, and number and date reasons fall under the
  // XPT range kind.
  PathDiagnostic finding = new_path_diagnostic(is_text_transport_reason(reason)
                                                   ? DiagnosticKind::TransportTextInvalid
                                                   : DiagnosticKind::XptValueOutOfRange,
                                               path, transport_reason_detail(reason));
  finding = with_context_text(std::move(finding), "dataset", dataset.name);
  finding = with_context_text(std::move(finding), "column", name);
  finding = with_context_text(std::move(finding), "artifact", dataset.artifact);
  finding = with_context_text(std::move(finding), "cause", transport_reason_key(reason));
  finding = with_context_value(std::move(finding), "row",
                               JsonValue::integer(static_cast<std::int64_t>(row)));
  finding = with_context_value(std::move(finding), "value", value_to_json(cell));
  return add_row_key_context(std::move(finding), dataset, artifact, row);
}

PathDiagnostic boolean_cell_diagnostic(const ComposedDefine& define,
                                       const ComposedDataset& dataset, std::uint64_t row,
                                       std::uint64_t column, bool value) {
  const std::optional<TransportKind> transport = define.section.transport;
  // The optional is compared directly, and an empty one equals neither kind. A section without a
  // transport therefore takes this branch along with XPT, and the cell is reported as a contract
  // mismatch.
  if (transport != TransportKind::DatasetJson && transport != TransportKind::DatasetNdjson) {
    return artifact_contract_diagnostic(dataset, "held artifact boolean cell");
  }
  QUELT_CHECK_LT(column, dataset.columns.size(), "a reported cell is in a composed column");
  PathDiagnostic finding = new_path_diagnostic(DiagnosticKind::SubmissionJsonInvalid,
                                               "dataset_json", "schema_violation: boolean cell");
  finding = with_context_bool(std::move(finding), "value", value);
  finding = with_context_text(std::move(finding), "dataset", dataset.name);
  finding = with_context_text(std::move(finding), "column", composed_column_name(dataset.columns[column]));
  return with_context_value(std::move(finding), "row",
                            JsonValue::integer(static_cast<std::int64_t>(row)));
}

// An entry brings its own path. Otherwise the path is built from the names: column SEX of dataset
// DM gives "datasets.DM.columns.SEX.submission".
std::string column_submission_spec_path(const ComposedValueEntry* entry,
                                        const ComposedDataset& dataset,
                                        const ComposedColumn& column) {
  if (entry != nullptr) return entry->spec_path;
  std::string path = dataset_spec_path(dataset, ".columns.");
  path.append(composed_column_name(column)).append(".submission");
  return path;
}

bool cell_equals_owned_value(const CellRef& cell, const OwnedCell& value) {
  if (const auto* text = std::get_if<std::string_view>(&cell)) {
    const auto* other = std::get_if<std::string>(&value);
    // A text cell equals only a text of the same bytes; against a value of another type the answer
    // is false, without going through the scalar order.
    return other != nullptr && *other == *text;
  }
  return scalar_order_equal(compare_scalar_values(cell, borrow_cell(value)));
}

std::map<std::string_view, const ComposedCodelist*, std::less<>> index_codelists_by_id(
    std::span<const ComposedCodelist> codelists) {
  std::map<std::string_view, const ComposedCodelist*, std::less<>> index;
  for (const ComposedCodelist& codelist : codelists) {
    // try_emplace keeps an existing entry, so the first of several codelists with the same id
    // wins. The pointers refer to the caller's codelists, which must stay in place while the index
    // is used.
    index.try_emplace(codelist.codelist.id.text, &codelist);
  }
  return index;
}

std::expected<void, PathDiagnostic> check_transport_artifact(const ComposedDefine& define,
                                                             const ComposedDataset& dataset,
                                                             const HeldArtifact& artifact) {
  const std::uint64_t rows = artifact.row_count();
  // Judged on the declared row count and the composed columns alone, so an oversized artifact is
  // refused before any cell is walked.
  if (auto limit = check_transport_limits(dataset, rows)) return std::unexpected(std::move(*limit));

  std::vector<std::string_view> names;
  names.reserve(artifact.headers().size());
  for (const ColumnField& header : artifact.headers()) names.emplace_back(header.name);
  QUELT_RETURN_IF_ERROR(check_artifact_columns(dataset, names));
  // The name check has passed, so headers and dataset columns are equal in number and one position
  // is valid in both.
  for (std::size_t position = 0; position < dataset.columns.size(); ++position) {
    // A declared column type and a column kind share their codes.
    const auto declared = static_cast<ColumnKind>(dataset.columns[position].entry.type.value);
    if (artifact.headers()[position].kind != declared) {
      return std::unexpected(artifact_contract_diagnostic(
          dataset, "published artifact fields, order or types differ from the output contract"));
    }
  }

  // Placed before the transport test below, so vocabulary values are checked even for a section
  // that names no transport.
  if (!dataset.columns.empty() && rows > 0) {
    QUELT_RETURN_IF_ERROR(check_vocabulary_values(define, dataset, artifact));
  }
  // Boolean cells need no pass of their own here: a column table has no
  // Boolean column, so a held artifact never yields one.
  if (!define.section.transport) return {};
  // An empty artifact is refused only when there is a transport; without one the function has
  // already returned success.
  if (rows == 0) {
    return std::unexpected(
        dataset_artifact_diagnostic(DiagnosticKind::SubmissionTransportEmpty, dataset,
                                    "a dataset without rows must declare has_no_data"));
  }
  // Runs last, so a vocabulary failure in any column is reported ahead of a value rule broken in
  // an earlier one.
  if (!dataset.columns.empty()) QUELT_RETURN_IF_ERROR(check_value_rules(define, dataset, artifact));
  return {};
}

}  // namespace quelt
