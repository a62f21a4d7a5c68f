// Derivation resolution: which columns, row derivations, inputs and
// intermediates a derived dataset needs, starting from its outputs, keys,
// order terms, verifications and filter and following every name an
// expression on the way reads; then the composed specification document
// rebuilt with only those (columns in dependency order when the
// specification was composed from more than one document) and admitted
// again, each new node tied to the node it copies.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/ast/located_path.h"
#include "core/document/document.h"
#include "core/resolution/resolution_source.h"

namespace quelt {

// How a collected name is read.
enum class ResolutionReferenceKind : std::uint8_t {
  // Read directly; undotted it must name a column of the dataset.
  Plain = 0,
  // An operand name, or a key column of an input read through a qualified
  // name.
  Operand = 1,
  // The item an ODM read reads; only its dataset prefix counts.
  OdmItem = 2,
  // A column an aggregate lists, or a name below a listing part.
  Listed = 3,
};

struct ResolutionReference {
  std::string name;
  ResolutionReferenceKind kind = ResolutionReferenceKind::Plain;
  friend bool operator==(const ResolutionReference&, const ResolutionReference&) = default;
};

namespace resolution_problem {
// A needed column's derivations read a plain name that is no needed column.
struct UnresolvedReference {
  std::string column;
  std::string reference;
  friend bool operator==(const UnresolvedReference&, const UnresolvedReference&) = default;
};
// The columns along a cycle, the first repeated at the end, and the
// derivation path of each but the repeated one.
struct DependencyCycle {
  std::vector<std::string> columns;
  std::vector<std::string> paths;
  friend bool operator==(const DependencyCycle&, const DependencyCycle&) = default;
};
}  // namespace resolution_problem

using ResolutionProblem =
    std::variant<resolution_problem::UnresolvedReference, resolution_problem::DependencyCycle>;

namespace resolution_failure {
// The failure recorded on an expression node, with that node's flag byte.
// The caller that holds the specification tree fills in where the
// expression is written: its spec path, its text and, when the reader could
// place it, the place of the failure in the document.
struct Expression {
  ExpressionPolicyViolation violation;
  std::uint8_t flag = 0;
  ResolutionNodeId node = 0;
  std::string path{};
  std::string expression{};
  std::optional<NodeSourcePosition> place{};
};
struct Document {
  AdmissionFailure failure;
};
struct Problems {
  std::vector<ResolutionProblem> problems;
};
}  // namespace resolution_failure

using ResolutionFailure =
    std::variant<resolution_failure::Expression, resolution_failure::Document,
                 resolution_failure::Problems>;

struct ResolvedDocument {
  Document document;
  // Per node of `document`: the node of the composed document it copies.
  std::vector<std::uint64_t> origins;
};

// `composed` is set when the inheritance chain held more than one document:
// only then are the needed columns ordered and their plain reads checked.
std::expected<ResolvedDocument, ResolutionFailure> resolve_derivations(
    const Document& composed_document, const ResolutionSpecification& specification,
    const ResolutionTree& tree, bool composed);

// The references one expression subtree reads, appended in walk order.
std::expected<void, ResolutionFailure> collect_resolution_references(
    const ResolutionSpecification& specification, const ResolutionTree& tree,
    ResolutionNodeId root, const ResolutionScope& scope,
    const std::optional<std::string>& current_dataset, std::vector<ResolutionReference>& out);

// The path text a column's derivation is reported at in cycle details.
std::string derivation_path_text(const ResolutionSpecification& specification,
                                 const ResolutionTree& tree, std::size_t column);

}  // namespace quelt
