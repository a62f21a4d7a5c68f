/*
 * Looks up whether an input's schema admits a read, and builds the finding for a read made through
 * an intermediate or input. The finding's diagnostic is filled in either way; the schema lookup
 * only sets the refusal flag beside it.
 */
#include "core/specification/diagnostics/input_schema.h"

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/specification/lookup_diagnostic.h"
#include "core/specification/lookup_reference_diagnostic.h"

namespace quelt {

SchemaRead resolve_schema_read(const SchemaLookupContext& context, std::string read_name) {
  std::string prefix(context.dataset);
  prefix += '.';
  // `key` views the buffer of `read_name`, so the string may be moved only after the last use of
  // `key`. The returned name keeps its qualifier.
  std::string_view key = read_name;
  // The prefix includes the dot: for dataset "a", "a.b.c" is looked up as "b.c", while "ab.c"
  // counts as qualified by something else.
  if (key.starts_with(prefix)) {
    key.remove_prefix(prefix.size());
  } else if (key.find('.') != std::string_view::npos) {
    return SchemaRead{std::move(read_name), true};
  }
  if (!context.position || *context.position >= context.schemas.size()) {
    return SchemaRead{std::move(read_name), true};
  }
  const InputFieldSchema& schema = context.schemas[*context.position];
  for (std::size_t index = 0; index < schema.fields.size(); ++index) {
    if (schema.fields[index] != key) continue;
    // `fields` and `admitted` are parallel lists; for a field listed twice, the first entry
    // decides.
    QUELT_CHECK_LT(index, schema.admitted.size(), "a listed schema field has its admission");
    const bool admitted = schema.admitted[index];
    return SchemaRead{std::move(read_name), admitted};
  }
  const bool admitted = schema.default_admitted;
  return SchemaRead{std::move(read_name), admitted};
}

IntermediateReadFinding check_intermediate_read(const IntermediateReadRequest& request) {
  IntermediateReadFinding finding;
  if (request.intermediate) {
    finding.diagnostic = new_diagnostic_at_path(DiagnosticKind::IntermediateDerivationDependency,
                                                request.reference_path);
    finding.diagnostic.with("intermediate", json_string_value(*request.intermediate))
        .with("identifier", json_string_value(request.read_name))
        .with("read", json_string_value(request.current_read));
  } else {
    const ContextReference reference{ContextReferenceKind::Intermediate, request.current_read};
    finding.diagnostic =
        lookup_match_value_reference_diagnostic(request.caller_path, reference, request.read_name);
  }
  if (request.input_schema) {
    finding.refused_by_schema =
        !resolve_schema_read(*request.input_schema, std::string(request.read_name)).admitted;
  }
  return finding;
}

}  // namespace quelt
