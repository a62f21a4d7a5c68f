// The signature a project function is called through, and the fault that
// keeps a function from having one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/function_definition/function_entries.h"
#include "core/value/value_enums.h"

namespace quelt {

// A function prepared for calls: the callable of the run's host language
// (empty without one), its parameters as the implementation sees them, and
// what it returns.
struct FunctionSignature {
  std::string name;
  std::string callable;
  std::vector<SignatureParameter> params;
  bool may_return_missing = false;
  ColumnType returns = ColumnType::Str;
  friend bool operator==(const FunctionSignature&, const FunctionSignature&) = default;
};

// Why a used function cannot be called: 0 an empty name, 2 a parameter
// name that is no identifier, 3 a parameter name given twice, 6 a default
// that does not fit its parameter (a missing default fits only a
// parameter that accepts missing, any other must be of the parameter's
// type exactly), with the parameter's position (0 for the name).
struct FunctionSignatureFault {
  std::uint8_t code = 0;
  std::size_t parameter = 0;
  friend bool operator==(const FunctionSignatureFault&, const FunctionSignatureFault&) = default;
};

}  // namespace quelt
