// The analysed rows of one derived dataset, from which the run plans the
// dataset and against which the producer contract is checked: the base
// input's columns with the input column sets, the bound sources, the
// catalogued names, the bound row templates (declared, or the one implicit
// template), the column derivations bound per driver, the key columns and
// the origin entries of derived columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/checks/verification_set.h"
#include "core/specification/diagnostics/output_declaration.h"
#include "core/specification/rows/column_derivations.h"
#include "core/specification/rows/root_filter.h"
#include "core/specification/rows/row_section.h"

namespace quelt {
class BoundIntermediate;
}  // namespace quelt

namespace quelt::rows {

class SpecificationNames;

// A grouped template's group keys: per key the text after its qualifier
// and the driver column it resolved to.
struct GroupKeyEntry {
  std::string template_id;
  std::vector<std::pair<std::string, std::size_t>> keys;
};

// Where a derived column's value was copied from.
struct OriginEntry {
  std::string path;
  std::string origin;
  std::optional<std::string> origin_detail;
  friend bool operator==(const OriginEntry&, const OriginEntry&) = default;
};

// The checks of one verification entry that holds any, with the entry's
// position among the entries. Once the rows are bound each record is the
// plan's entry for it: its predicates bound again against the plan's
// sources, or, when a predicate reads a source column the plan does not
// offer, the refusal of that read in place of the checked record (such a
// refusal may then stand before other records of the set).
struct CheckGroup {
  VerificationSet checks;
  std::size_t entry = 0;
};

// One verification entry of the specification: its compiled checks (none
// when it has none) and the names those checks read.
struct VerificationEntry {
  const VerificationSet* checks = nullptr;
  std::vector<std::string> read_names;
};

// What the finished description keeps of the specification beside its
// rows: the verification entries with the names the verifications read
// outside any entry, the output declaration (none: no output order), and
// the specification's names.
struct DescriptionSources {
  std::vector<VerificationEntry> verifications;
  std::vector<std::string> verification_read_names;
  const OutputDeclarationFields* output = nullptr;
  std::vector<std::string> names;
};

struct DatasetDescription {
  std::vector<binder::ColumnEntry> base_columns;
  // The base input's position among `input_columns`, by its name: another
  // input may hold the same columns.
  std::optional<std::size_t> base_input;
  std::vector<binder::InputEntry> input_columns;
  // The inputs as declared, with the key an implicit join matches each on.
  std::vector<binder::InputDeclaration> input_declarations;
  std::vector<binder::BoundSource> bound_sources;
  std::vector<std::string> catalogued_names;
  std::vector<BoundRowTemplate> row_templates;
  // Declared rows: each column derivation per driver, in binding order.
  std::vector<BoundColumnDerivation> column_derivations;
  // The implicit template: the declarations of the columns that are not
  // keys, dependencies first (the key declarations are the template's).
  std::vector<BoundTemplateDerivation> declarations;
  std::vector<std::uint64_t> key_columns;
  // The implicit template's root filter, over the base record.
  std::optional<BoundRootFilter> root_filter;
  // One per bound row template; none for a template that is not grouped on
  // its driver's columns.
  std::vector<std::optional<GroupKeyEntry>> group_key_entries;
  std::vector<OriginEntry> origin_entries;
  // Set once the rows are bound: the verification entries' checks, the
  // names those checks read, the output order (column position and how it
  // orders) and the specification's names.
  std::vector<CheckGroup> check_groups;
  std::set<std::string> read_names;
  std::vector<std::pair<std::uint64_t, OutputOrderSettings>> output_order;
  std::set<std::string> name_set;
  // The binder services the rows were bound with, which keep the records
  // (filters, ranges, windows, child scopes) the bound derivations name by
  // handle; none when the rows were bound with other services.
  std::shared_ptr<const rows::SpecificationNames> external_records;
  // The named intermediates as bound, in declaration order: the bound
  // source after the inputs' at position k is the entry at k; none when the
  // rows were bound without them.
  std::shared_ptr<const std::vector<BoundIntermediate>> intermediates;
};

}  // namespace quelt::rows
