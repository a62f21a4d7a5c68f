// The row analysis of one derived dataset from its decoded specification and
// the table schemas of its decoded inputs: the name catalog and binder
// services of the specification, its named intermediates bound, the rows
// section (declared templates, or the implicit template of its columns),
// and the analysis of those rows into the dataset description.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "core/specification/diagnostics/output_declaration.h"
#include "core/specification/plan_error.h"
#include "core/specification/row_analysis/dataset_description.h"
#include "core/specification/rows/row_section.h"

namespace quelt {

struct Specification;
struct IntermediatePlans;
struct TableSchema;
struct RowAnalysis;

namespace rows {
struct ProjectCallTable;
}  // namespace rows

struct SpecificationRowInputs {
  // One schema per declared input, in declaration order: the columns of its
  // decoded source.
  std::span<const TableSchema> schemas;
  // The position among the declared inputs of the input the output rows
  // are made from.
  std::uint64_t base_input = 0;
  // What the description keeps beside the rows: the verification entries
  // with their compiled checks, the names the verifications read outside
  // any entry, and the specification's names.
  std::span<const rows::VerificationEntry> verifications;
  std::span<const std::string> verification_read_names;
  std::span<const std::string> names;
  // The rows section and declared sources of a specification with `rows`
  // as the producer contract built them, read in place; none builds them
  // here. Both analyses of one contract read the one record.
  const RowAnalysis* rows = nullptr;
  // The project's functions and the specification's checked calls; none
  // for a specification bound without a project, whose calls are refused.
  const rows::ProjectCallTable* project_calls = nullptr;
};

// The implicit row template of a specification without `rows`: one entry
// per column declaration (a column without derivation has no expression),
// and the root filter when one is declared.
rows::ImplicitRowTemplate implicit_row_template(const Specification& specification);

// The output declaration as the output checks read it; decimals are not
// read here.
OutputDeclarationFields specification_output_fields(const Specification& specification);

// The description of the specification's rows, or the plan error of the
// analysis (Invalid with every finding). `plans` are the specification's
// intermediate plans, made for the same inputs. A schema per declared input
// and a base input among them are preconditions (Internal otherwise). The
// description keeps the binder services its records are reached through;
// they read the specification, which must outlive them.
std::expected<rows::DatasetDescription, PlanError> analyze_specification_rows(
    const Specification& specification, const IntermediatePlans& plans,
    const SpecificationRowInputs& inputs);

}  // namespace quelt
