// The decoded specification as the tree's walkers and checks read it: the
// specification tree with its spec-path arena, and the declaration lists
// whose derivations, filters and terms are roots in that tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/ast/ast_node.h"
#include "core/ast/column_check.h"
#include "core/value/owned_cell.h"

namespace quelt {

// How a column's derivation is written, by the code the front end decodes it
// to. Only the absence of a derivation is named here; the other codes are the
// front end's. These are not DerivationKind codes (9 there is str_substr).
enum class ColumnDerivationForm : std::uint8_t { None = 9 };

// The kind of an entry of a column's entry list, by the front end's code; an
// entry of kind Expression may carry an expression.
enum class ColumnEntryKind : std::uint8_t { Expression = 9 };

struct ColumnEntry {
  ColumnEntryKind kind{};
  bool has_expression = false;
  AstNodeId expression = 0;
};

struct ColumnDeclaration {
  std::string name;
  std::optional<ColumnType> type;
  ColumnDerivationForm derivation_form = ColumnDerivationForm::None;
  AstNodeId derivation = 0;
  SpecPathId derivation_path = kSpecPathRoot;
  LiteralSlot literal;
  std::vector<ColumnEntry> entries;
  // The column's declared and derived checks, and the spec paths of those
  // whose severity is "warning".
  std::vector<ColumnCheck> checks;
  std::vector<std::string> warning_checks;
};

struct RowItem {
  AstNodeId expression = 0;
  SpecPathId path = kSpecPathRoot;
};

struct RowDeclaration {
  std::optional<std::string> name;
  std::optional<std::vector<AstNodeId>> roots;
  std::optional<AstNodeId> filter;
  std::vector<RowItem> items;
};

struct IntermediateField {
  std::string name;
  AstNodeId derivation = 0;
  SpecPathId path = kSpecPathRoot;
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

// A `unique` verification of an intermediate's records.
struct IntermediateUniqueVerification {
  std::string spec_path;
  std::vector<std::string> columns;
  std::optional<std::string> verification_id;
  bool warning = false;
};

struct IntermediateDeclaration {
  std::string name;
  std::string target;  // the dataset it reads
  std::optional<std::string> qualifier;
  std::optional<std::string> alias;
  KeySelector key_selector = KeySelector::NoList;
  std::vector<std::string> key_names;  // Names
  std::vector<AstNodeId> key_terms;    // Terms
  std::optional<BetweenRange> between;
  std::optional<AstNodeId> filter;
  std::vector<OrderTerm> order;
  std::optional<AstNodeId> expression;
  std::vector<IntermediateField> fields;
  std::optional<NodeReference> reference;
  SpecPathId path = kSpecPathRoot;
  IntermediateSource source;
  std::vector<IntermediateUniqueVerification> unique_verifications;
};

// The check forms whose expressions are sites of the tree: 2 holds an
// optional expression and a required one, 3 a pair of optional bounds.
struct VerificationDeclaration {
  std::uint8_t check_form = 0;
  std::optional<AstNodeId> optional_expression;  // form 2
  AstNodeId required_expression = 0;             // form 2
  std::optional<AstNodeId> lower_bound;          // form 3
  std::optional<AstNodeId> upper_bound;          // form 3
};

// The verifications declared at the root `verifications` list, by their
// decoded kind codes.
enum class DatasetVerificationKind : std::uint8_t {
  Unique = 0,
  AllOrNone = 1,
  Assert = 2,
  RowCount = 3,
};

struct DatasetVerification {
  DatasetVerificationKind kind = DatasetVerificationKind::Unique;
  // Positions in Specification::columns: the columns of unique and
  // all_or_none.
  std::vector<std::uint32_t> columns;
  // The group_by columns of a row_count verification.
  std::optional<std::vector<std::uint32_t>> group_by;
  std::string spec_path;
  std::optional<std::string> verification_id;
};

struct InputDeclaration {
  std::string name;
  std::optional<std::vector<std::string>> keys;
};

struct Specification {
  AstTree tree;
  std::vector<ColumnDeclaration> columns;
  std::vector<RowDeclaration> rows;
  std::vector<IntermediateDeclaration> intermediates;
  std::vector<VerificationDeclaration> verifications;
  std::optional<AstNodeId> filter;
  std::vector<OrderTerm> order;
  std::vector<InputDeclaration> inputs;
  // Positions in `columns` of the dataset's key columns, in key order; a
  // column's position is its id in the column table.
  std::vector<std::uint32_t> key_columns;
  std::vector<DatasetVerification> dataset_verifications;
  // The spec paths of the dataset verifications whose severity is "warning".
  std::vector<std::string> warning_verifications;
};

}  // namespace quelt
