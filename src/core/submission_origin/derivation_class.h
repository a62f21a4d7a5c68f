// How the derivations that produce a column's values look to its declared
// origins: a plain read of a source value, a literal, a recode of source
// values, or a computation. The class decides which origin types a
// derivation admits; a Predecessor origin must also name what is read.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/ast_ids.h"

namespace quelt {

struct Specification;
struct PredecessorReference;

enum class DerivationClass : std::uint8_t { Source = 0, Literal = 1, Recode = 2, Computed = 3 };

// "source", "literal", "recode" or "computed".
std::string_view derivation_class_name(DerivationClass derivation_class);

// The origin type texts the class admits, in origin type order.
std::vector<std::string_view> admitted_origin_types(DerivationClass derivation_class);

// The record sources of a specification: its inputs, the intermediates that
// read an input as it is, and every other intermediate; and by input name the
// dataset of the producer an input copies columns from.
struct RecordSourceClasses {
  std::set<std::string, std::less<>> input_names;
  std::map<std::string, std::string, std::less<>> producer_datasets;
  std::set<std::string, std::less<>> plain_lookups;
  std::set<std::string, std::less<>> derived_lookups;
};

RecordSourceClasses classify_record_sources(const Specification& specification);

DerivationClass classify_derivation(const Specification& specification, AstNodeId derivation,
                                    const RecordSourceClasses& classes);

// Whether the derivation reads what the reference names.
enum class PredecessorAgreement : std::uint8_t {
  SourceDiffers = 0,
  FilterDiffers = 1,
  Agrees = 2,
};
PredecessorAgreement predecessor_agreement(const Specification& specification,
                                           AstNodeId derivation,
                                           const PredecessorReference& reference,
                                           const RecordSourceClasses& classes);

}  // namespace quelt
