// The declaration limits of one specification and the checks of its
// inputs, made before any data is read.
#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/spec_error.h"
#include "core/resource/resource_error.h"

namespace quelt {

struct Specification;
struct PreflightFinding;

inline constexpr std::uint64_t kColumnLimit = 1024;
inline constexpr std::uint64_t kKeyLimit = 64;
inline constexpr std::uint64_t kInputLimit = 16;
inline constexpr std::uint64_t kProjectedColumnLimit = 1024;
inline constexpr std::uint64_t kFirstAvailableSourceLimit = 64;
inline constexpr std::uint64_t kRowGroupKeyLimit = 64;
inline constexpr std::uint64_t kRowColumnLimit = 1024;
inline constexpr std::uint64_t kInputKeyLimit = 64;
inline constexpr std::uint64_t kSourceFieldLimit = 1024;

// The first count above its limit, in the order columns, keys, inputs,
// output columns, each first_available's sources, then each row template's
// group_by and derivations; a count equal to its limit passes.
std::expected<void, LimitError> check_declaration_limits(const Specification& specification);

// The names of the inputs an odm derivation reads, ordered by their bytes.
using OdmInputSet = std::set<std::string, std::less<>>;

// The findings of every input in declaration order: its path's form, its
// encoding, its profile, its join key, the sections an ODM input may not
// declare and the types a typed source already carries. Only an input key
// list or a type list above its limit fails the check.
std::expected<std::vector<PreflightFinding>, LimitError> check_inputs(
    const Specification& specification, const OdmInputSet& odm_inputs);

// "input.<name>.<field>": the spec path of a field of the input `name`.
std::string input_field_spec_path(std::string_view name, std::string_view field);

// The diagnostic of a problem with the input's path, at
// "input.<name>.path" with the context {"dataset", "path"}.
Diagnostic input_path_diagnostic(const ResourceError& error, std::string_view name,
                                 std::string_view path);

}  // namespace quelt
