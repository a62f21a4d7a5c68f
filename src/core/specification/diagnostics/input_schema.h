// Whether an input's field schema admits a read, and the dependency finding
// of a row's read through an intermediate or input.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

// The fields an input's declaration or producer fixes, each with whether a
// read of it is admitted, and the answer for a field it does not list.
struct InputFieldSchema {
  std::vector<std::string> fields;
  std::vector<bool> admitted;  // one per field
  bool default_admitted = true;
};

// Where the admission of a read is looked up: the input's dataset name and
// its position in the scope's schema list, when it has one.
struct SchemaLookupContext {
  std::string_view dataset;
  std::optional<std::size_t> position;
  std::span<const InputFieldSchema> schemas;
};

struct SchemaRead {
  std::string name;
  bool admitted = true;
  friend bool operator==(const SchemaRead&, const SchemaRead&) = default;
};

// The read name with its admission. A name qualified by the dataset is
// looked up by what follows the dataset's "."; an unqualified name as a
// whole; a name qualified by anything else is admitted without a lookup, as
// is a read of an input without a schema.
SchemaRead resolve_schema_read(const SchemaLookupContext& context, std::string read_name);

// A row's read through a referenced intermediate or source.
struct IntermediateReadRequest {
  std::string_view read_name;
  // The referenced intermediate's name; none when the reference names none.
  std::optional<std::string_view> intermediate;
  std::string_view reference_path;  // the reference's spec path
  std::string_view caller_path;     // the caller's path, for a reference without intermediate
  std::string_view current_read;    // the binding scope's current read text
  // The schema of the input the reference names, when it names an input
  // that has one.
  std::optional<SchemaLookupContext> input_schema;
};

struct IntermediateReadFinding {
  Diagnostic diagnostic;
  bool refused_by_schema = false;
};

// IntermediateDerivationDependency at the reference's path, or, without an
// intermediate, the lookup's match-value reference diagnostic at the
// caller's path; marked as refused when the input's schema refuses the read.
IntermediateReadFinding check_intermediate_read(const IntermediateReadRequest& request);

}  // namespace quelt
