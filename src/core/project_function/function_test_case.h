// One inline test case of a project function, decoded from an item of its
// function file's "tests" list.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/located_path.h"
#include "core/document_decoding/located_text.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct DecodeContext;
struct PathRecorder;
struct FunctionParameter;

// A coverage obligation a case claims to demonstrate.
struct CoverageClaim {
  std::string tag;
  LocatedPath location;  // tests[i].covers[j]
  friend bool operator==(const CoverageClaim&, const CoverageClaim&) = default;
};

struct CaseArgument {
  std::string name;  // the "args" key (empty when the key is not text)
  OwnedCell value;
  LocatedPath location;  // the key's segment under "args"
  friend bool operator==(const CaseArgument&, const CaseArgument&) = default;
};

struct FunctionTestCase {
  LocatedText id;
  std::vector<CoverageClaim> covers;
  LocatedPath covers_location;
  std::vector<CaseArgument> args;  // in document order
  OwnedCell result;                // Missing when null or absent
  LocatedPath location;            // tests[i]
  friend bool operator==(const FunctionTestCase&, const FunctionTestCase&) = default;
};

// Decodes item `position` of "tests", pushing its position under `tests`.
// Reads, with finding paths tests[i] followed by the field: "id" (text),
// "covers" (a list of texts), "args" (a mapping; each value a scalar of the
// type of the first parameter of that name, of no type when none has it,
// at ".args." and the name) and "result" (a scalar of the declared result
// type).
FunctionTestCase decode_function_test_case(DecodeContext& context, PathRecorder& recorder,
                                           const LocatedPath& tests, std::uint64_t item,
                                           std::uint32_t position,
                                           std::span<const FunctionParameter> parameters,
                                           ColumnType returns);

// Decodes item `position` of a case's "covers" list as a text, pushing its
// position under `covers`; another shape gives a finding at the path text
// `covers_path` followed by "[position]", and the empty tag.
CoverageClaim decode_test_coverage_item(DecodeContext& context, PathRecorder& recorder,
                                        const LocatedPath& covers, std::string_view covers_path,
                                        std::uint64_t item, std::uint32_t position);

}  // namespace quelt
