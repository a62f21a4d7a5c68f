// The checks of every `odm` read of a specification before data is read:
// the dataset it names is a declared input, it stands where that input
// drives the rows, and its filter names only the read's own coordinates.
// The same walk gives the names of the inputs read through `odm`.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/spec_error.h"
#include "core/specification/checks/declaration_limits.h"

namespace quelt {

struct Specification;
struct PreflightFinding;

enum class ReadSiteKind : std::uint8_t { Column = 0, Row = 1, Intermediate = 2 };

// One expression site that may hold `odm` reads.
struct ReadSite {
  ReadSiteKind kind = ReadSiteKind::Column;
  std::uint64_t owner = 0;  // a row site's row position
  std::string column;       // a column site's column
  AstNodeId root = 0;
  friend bool operator==(const ReadSite&, const ReadSite&) = default;
};

// Every column with a derivation, then every row's entries, then every
// intermediate's entries, each in declaration order.
std::vector<ReadSite> collect_read_sites(const Specification& specification);

struct TreeReference {
  AstNodeId node = 0;
  bool inside_aggregate = false;  // an aggregate lies between the root and the read
  friend bool operator==(const TreeReference&, const TreeReference&) = default;
};

// The `odm` read nodes at and below `root`, in document order; a read is
// not descended into.
std::vector<TreeReference> collect_tree_references(const Specification& specification,
                                                   AstNodeId root);

struct OdmReadItem {
  std::string item;
  std::size_t dataset_length = 0;  // the part before the first "."
  std::string_view dataset() const { return std::string_view(item).substr(0, dataset_length); }
};

// The item text of an `odm` read and its dataset part; a node that is no
// read, whose item is no text or holds no "." is the bare refusal.
std::expected<OdmReadItem, SpecError> odm_read_dataset(const Specification& specification,
                                                       AstNodeId node);

// The findings of every read, in site and read order; only a malformed
// read fails.
std::expected<std::vector<PreflightFinding>, SpecError> check_odm_reads(
    const Specification& specification);

// The names of the inputs that `odm` reads name.
std::expected<OdmInputSet, SpecError> collect_odm_input_set(const Specification& specification);

}  // namespace quelt
