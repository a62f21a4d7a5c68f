// The named intermediate that drives a row template: a plain view of one
// declared input's records, taken as the template's driver rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include "core/dataset/resolved/description_fwd.h"
#include "core/plan/plan_records.h"

namespace quelt::resolved {

// Where a driving intermediate sits in the declaration and which input its
// records come from (numbered from 1 after the own source).
struct DrivingIntermediate {
  std::uint64_t intermediate = 0;
  std::uint64_t input_number = 0;
};

// The declaration's intermediate for the declared source at `source`,
// appended on first use and shared by every template it drives. Only an
// intermediate that reads a declared input's records unchanged can drive
// rows here: one that would select, extend, filter or rename them (or that
// reads anything but an input) is refused with Unsupported "intermediate
// driver outside the plan" and the template's position.
std::expected<DrivingIntermediate, ResolutionError> driving_intermediate(
    const rows::DatasetDescription& description, std::size_t source,
    std::uint64_t template_position, analysed::AnalyzedDeclaration& declaration);

// The declaration's intermediate over the records of the pair relation at
// `source`: the pair's exposed fields, in their order, as the input after
// the declared ones that lookups over the pair read. Appended on first use
// and shared by every template the pair drives; its records come from the
// own source's region, so `input_number` is 0. A pair without that input is
// refused with Unsupported "pair driver outside the plan" and the
// template's position.
std::expected<DrivingIntermediate, ResolutionError> pair_driving_intermediate(
    const rows::DatasetDescription& description, std::size_t source,
    std::uint64_t template_position, analysed::AnalyzedDeclaration& declaration);

// The declared input whose records the named intermediate at `source`
// reads whole, as a driver takes them; none for any other source.
std::optional<std::size_t> driving_intermediate_input(const rows::DatasetDescription& description,
                                                      std::size_t source);

}  // namespace quelt::resolved
