// The decoded specification: the one derived dataset a specification
// document declares, every section turned into typed records, every
// derivation lowered into the specification tree, and every element with
// the spec path and source position it was written at.
//
// The model is plain data and owns everything it refers to: its texts, the
// tree and the spec-path arena (held together in `tree`). Nothing in it is
// checked for consistency when it is decoded: names may repeat, references
// may point nowhere, required fields may be empty; the checks that read the
// model report those faults.
//
// A few members are views that the tree walkers, the call checks and the
// verification report read (a column's entry list and column checks, an
// intermediate's qualifier, alias, expression, reference and source, the
// verification check forms); the decoder does not fill them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_terms.h"
#include "core/ast/ast_tree.h"
#include "core/ast/call_option_kinds.h"
#include "core/ast/column_check.h"
#include "core/ast/keep_policy.h"
#include "core/ast/literal_slot.h"
#include "core/ast/located_path.h"
#include "core/ast/specification_kinds.h"
#include "core/ast/submission_metadata.h"
#include "core/file/file_format.h"
#include "core/value/owned_cell.h"

namespace quelt {

// The code of a column's derivation as the tree walkers test it. Lowered
// stands for any written derivation; None (9) for a column without one.
enum class ColumnDerivationForm : std::uint8_t { Lowered = 0, None = 9 };

// The kind of an entry of a column's entry list; an entry of kind Expression
// may carry an expression.
enum class ColumnEntryKind : std::uint8_t { Expression = 9 };

struct ColumnEntry {
  ColumnEntryKind kind{};
  bool has_expression = false;
  AstNodeId expression = 0;
};

// ---- Inputs ----

struct DeclaredFieldType {
  LocatedText name{};
  FieldTypeCode type = FieldTypeCode::Str;
  friend bool operator==(const DeclaredFieldType&, const DeclaredFieldType&) = default;
};

// One entry of `input`, keyed by the dataset name; `name` and `location`
// share the entry's key segment.
struct InputDeclaration {
  LocatedText name{};
  LocatedText path{};
  PathBase relative_to = PathBase::Declaring;
  FileFormat format = FileFormat::Unknown;
  std::vector<DeclaredFieldType> types{};
  std::optional<LocatedText> encoding{};
  bool byte_order_mark = false;
  std::optional<LocatedText> schema{};
  EmptyStringRule empty_string = EmptyStringRule::Missing;
  std::optional<LocatedText> ordinal{};
  // The implicit-join key: none when not written, empty when written empty.
  std::optional<std::vector<LocatedText>> key{};
  bool require_match = false;
  // Which of "types" and "byte_order_mark" the entry writes, in order.
  std::vector<std::string_view> declared_keys{};
  LocatedPath location{};
  // The dataset of the producer that `schema` links to, when preparation
  // read that producer for the columns the specification copies from it.
  std::optional<std::string> producer_dataset{};
};

// ---- Columns ----

// A derivation: the root of its lowered nodes, where it was written (for a
// column its `derivation` key; for a row or intermediate derivation the
// entry), and the substitute for a value that does not convert.
struct ColumnDerivation {
  AstNodeId node = 0;
  LocatedPath location{};
  LocatedScalar unconvertible{};
};

namespace column_verification {
struct Range {
  LocatedScalar min{};
  LocatedScalar max{};
};
struct NotMissing {
  std::optional<AstNodeId> when{};
  LocatedScalar max_fraction{};
};
struct AllowedValues {
  std::vector<LocatedScalar> values{};
};
struct MaxLength {
  LocatedScalar max{};
};
struct Matches {
  LocatedText pattern{};
};
// A kind the decoder does not know, or a max_length or matches entry without
// its argument: the kind text as written.
struct Unrecognised {
  std::string kind{};
};
}  // namespace column_verification

struct ColumnVerificationKind
    : std::variant<column_verification::Range, column_verification::NotMissing,
                   column_verification::AllowedValues, column_verification::MaxLength,
                   column_verification::Matches, column_verification::Unrecognised> {
  using variant::variant;
  using variant::operator=;
  ColumnVerificationKind();
  ColumnVerificationKind(const ColumnVerificationKind&);
  ColumnVerificationKind(ColumnVerificationKind&&) noexcept;
  ColumnVerificationKind& operator=(const ColumnVerificationKind&);
  ColumnVerificationKind& operator=(ColumnVerificationKind&&) noexcept;
  ~ColumnVerificationKind();
};

struct ColumnVerification {
  ColumnVerificationKind kind{};
  std::optional<LocatedText> id{};
  VerificationSeverity severity = VerificationSeverity::Error;
  LocatedPath location{};  // the kind name under the list position
};

struct WhereClause {
  std::string column{};
  LocatedPath location{};
  WhereComparator comparator = WhereComparator::None;
  std::vector<LocatedText> values{};
  LocatedPath values_location{};
};

struct ValueLevelEntry {
  LocatedText id{};
  std::vector<WhereClause> where{};
  std::optional<LocatedText> label{};
  ColumnSubmissionMetadata metadata{};
  LocatedPath location{};  // member segment under `value_level`
};

struct ColumnSubmission {
  ColumnSubmissionMetadata metadata{};
  std::vector<ValueLevelEntry> value_level{};
  LocatedPath location{};  // the `submission` key
};

struct ColumnDeclaration {
  LocatedText name{};
  // Str when the document writes no type or an unknown word.
  FieldTypeCode type = FieldTypeCode::Str;
  std::optional<LocatedText> label{};
  std::optional<ColumnDerivation> derivation{};
  std::vector<ColumnVerification> verifications{};
  std::optional<ColumnSubmission> submission{};
  std::vector<MetadataAnnotation> metadata{};
  LocatedPath location{};  // member segment under `columns`

  // Views read by the walkers and the verification report.
  LiteralSlot literal{};
  std::vector<ColumnEntry> entries{};
  // The column's checks, and the spec paths of those whose severity is
  // "warning".
  std::vector<ColumnCheck> checks{};
  std::vector<std::string> warning_checks{};

  ColumnDerivationForm derivation_form() const noexcept {
    return derivation ? ColumnDerivationForm::Lowered : ColumnDerivationForm::None;
  }
};

// ---- Rows ----

struct RowDerivation {
  std::string column{};
  LocatedPath location{};  // the column key under `derivations`
  ColumnDerivation derivation{};
};

struct RowTemplateDeclaration {
  LocatedText id{};
  std::optional<LocatedText> dataset{};
  std::optional<std::vector<AstNodeId>> group_by{};
  std::optional<AstNodeId> filter{};
  std::vector<RowDerivation> derivations{};
  LocatedPath location{};  // member segment under `rows`
};

// ---- Intermediates ----

struct NearestSelection {
  LocatedText source{};
  // The lowered target; a placeholder holding "nearest" when none is written.
  AstNodeId to = 0;
  DurationUnit unit = DurationUnit::Absent;
  LocatedPath location{};  // the `nearest` key
};

struct IntermediateDerivation {
  std::string name{};
  LocatedPath location{};  // the key under `derivations`
  AstNodeId node = 0;
  // Where the lowering was given the derivation: the inner `derivation` key
  // of the typed form, else the key's.
  LocatedPath derivation_location{};
  FieldTypeCode type = FieldTypeCode::Unknown;
  LocatedScalar unconvertible{};
};

struct IntermediateUniqueCheck {
  std::vector<LocatedText> columns{};
  std::optional<LocatedText> id{};
  VerificationSeverity severity = VerificationSeverity::Error;
  LocatedPath location{};  // the `unique` key under the list position
};

// The dataset an intermediate reads, as its unique verifications name it.
namespace intermediate_source {
struct BuiltDataset {};  // the dataset being built
struct Input {
  std::uint32_t position = 0;  // in Specification::inputs
};
struct Intermediate {
  std::uint32_t position = 0;  // in Specification::intermediates
};
struct Other {};
}  // namespace intermediate_source
using IntermediateSource =
    std::variant<intermediate_source::BuiltDataset, intermediate_source::Input,
                 intermediate_source::Intermediate, intermediate_source::Other>;

struct IntermediateDeclaration {
  LocatedText id{};
  LocatedText dataset{};
  std::optional<LocatedText> inner_join{};
  MatchKey key{};
  std::optional<BetweenRange> between{};
  std::optional<AstNodeId> filter{};
  std::vector<OrderTerm> order_by{};
  KeepPolicy keep = KeepPolicy::None;
  std::optional<NearestSelection> nearest{};
  // None when not written; empty when written empty.
  std::optional<std::vector<LocatedText>> columns{};
  LocatedScalar absent{};
  std::vector<IntermediateDerivation> derivations{};
  std::vector<IntermediateUniqueCheck> verifications{};
  bool require_match = false;
  // Which of the optional keys the entry writes, in document order.
  std::vector<std::string_view> declared_keys{};
  LocatedPath location{};  // member segment under `intermediates`

  // Views read by the walkers and the verification report.
  std::optional<std::string> qualifier{};
  std::optional<std::string> alias{};
  std::optional<AstNodeId> expression{};
  std::optional<NodeReference> reference{};
  IntermediateSource source{};
};

// ---- Dataset verifications ----

namespace dataset_verification {
struct Unique {
  std::vector<LocatedText> columns{};
};
struct AllOrNone {
  std::vector<LocatedText> columns{};
};
struct Assert {
  std::optional<AstNodeId> when{};
  AstNodeId require = 0;
};
struct RowCount {
  std::optional<std::vector<LocatedText>> group_by{};
  std::optional<AstNodeId> filter{};
  std::optional<AstNodeId> when{};
  LocatedScalar min{};
  LocatedScalar max{};
  LocatedScalar min_fraction{};
  LocatedScalar max_fraction{};
};
struct Unrecognised {
  std::string kind{};
};
}  // namespace dataset_verification

using RowCountVerification = dataset_verification::RowCount;

// The alternatives in the order of their codes: unique 0, all_or_none 1,
// assert 2, row_count 3, unrecognised 4.
struct DatasetVerificationKind
    : std::variant<dataset_verification::Unique, dataset_verification::AllOrNone,
                   dataset_verification::Assert, dataset_verification::RowCount,
                   dataset_verification::Unrecognised> {
  using variant::variant;
  using variant::operator=;
  DatasetVerificationKind();
  DatasetVerificationKind(const DatasetVerificationKind&);
  DatasetVerificationKind(DatasetVerificationKind&&) noexcept;
  DatasetVerificationKind& operator=(const DatasetVerificationKind&);
  DatasetVerificationKind& operator=(DatasetVerificationKind&&) noexcept;
  ~DatasetVerificationKind();
};

struct DatasetVerification {
  DatasetVerificationKind kind{};
  std::optional<LocatedText> id{};
  VerificationSeverity severity = VerificationSeverity::Error;
  LocatedPath location{};  // the kind name under the list position
};

// The check forms whose expressions are sites of the tree: 2 holds an
// optional expression and a required one, 3 a pair of optional bounds.
struct VerificationDeclaration {
  std::uint8_t check_form = 0;
  std::optional<AstNodeId> optional_expression{};  // form 2
  AstNodeId required_expression = 0;             // form 2
  std::optional<AstNodeId> lower_bound{};          // form 3
  std::optional<AstNodeId> upper_bound{};          // form 3
};

// ---- Output and dataset submission ----

struct OutputDeclaration {
  LocatedText path{};
  PathBase relative_to = PathBase::Declaring;
  LocatedScalar decimals{};
  std::vector<LocatedText> columns{};
  std::optional<LocatedText> report{};
  std::vector<OrderTerm> order_by{};
  LocatedPath location{};  // the `output` key, or the root without one
};

struct DatasetSubmission {
  std::optional<LocatedText> label{};
  std::optional<LocatedText> class_name{};  // `class`
  std::optional<LocatedText> subclass{};
  std::optional<LocatedText> structure{};
  bool repeating = false;
  bool reference_data = false;
  bool has_no_data = false;
  std::optional<LocatedText> domain{};
  std::optional<SubmissionComment> comment{};
  std::optional<LocatedText> standard{};
  LocatedPath location{};  // the `submission` key
};

struct Specification {
  LocatedText language_version{};
  SubmissionModel model = SubmissionModel::None;
  LocatedPath model_location{};  // meaningful only when a model is present
  LocatedText domain{};
  std::vector<LocatedText> keys{};
  std::vector<InputDeclaration> inputs{};
  std::vector<RowTemplateDeclaration> rows{};
  std::optional<LocatedText> base{};
  std::optional<AstNodeId> filter{};
  std::vector<IntermediateDeclaration> intermediates{};
  std::vector<ColumnDeclaration> columns{};
  std::vector<DatasetVerification> verifications{};
  OutputDeclaration output{};
  std::vector<MetadataAnnotation> metadata{};
  // The nodes and the spec-path arena every id of the model indexes.
  AstTree tree;
  std::vector<std::string> layer_sources{};
  // Which of "parent" and "include" the root still writes, in order.
  std::vector<std::string_view> inheritance_keys{};
  std::optional<DatasetSubmission> submission{};
  LocatedPath root{};

  // View read by the walkers: the verification check forms.
  std::vector<VerificationDeclaration> verification_checks{};

  Specification();
  Specification(const Specification&);
  Specification(Specification&&) noexcept;
  Specification& operator=(const Specification&);
  Specification& operator=(Specification&&) noexcept;
  ~Specification();

  const SpecPathArena& paths() const noexcept { return tree.paths; }
  // Positions in `columns` of the first column of each key name, in key
  // order; a key without a column is left out.
  std::vector<std::uint32_t> key_column_positions() const;
};

// The rendered spec path of a location of the model.
std::string render_location(const Specification& specification, const LocatedPath& location);

}  // namespace quelt
