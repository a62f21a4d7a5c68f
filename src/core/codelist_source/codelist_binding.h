// A column's binding of a project codelist, and what is wrong with it: the
// project declares no such codelist, the codelist's data type does not admit
// the column's type, or the codelist's items repeat the column's own
// allowed values.
#pragma once

#include <string>
#include <variant>

#include "core/codelist_source/codelist_source.h"
#include "core/diagnostic/diagnostic.h"
#include "core/value/value_enums.h"

namespace quelt {

namespace codelist_binding_problem {
struct Unknown {
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
struct TypeMismatch {
  CodelistDataType codelist_type = CodelistDataType::Text;
  ColumnType column_type = ColumnType::Str;
  friend bool operator==(const TypeMismatch&, const TypeMismatch&) = default;
};
struct RedundantAllowedValues {
  std::string declaration_path;  // the repeating allowed_values declaration
  friend bool operator==(const RedundantAllowedValues&, const RedundantAllowedValues&) = default;
};
}  // namespace codelist_binding_problem

using CodelistBindingProblem =
    std::variant<codelist_binding_problem::Unknown, codelist_binding_problem::TypeMismatch,
                 codelist_binding_problem::RedundantAllowedValues>;

struct CodelistBindingFinding {
  std::string path;  // the binding's spec path
  std::string column;
  std::string codelist;
  CodelistBindingProblem problem;
  friend bool operator==(const CodelistBindingFinding&, const CodelistBindingFinding&) = default;
};

// "text", "integer", "float".
std::string_view codelist_data_type_text(CodelistDataType type);

// CodelistUnknownBinding, CodelistBindingTypeMismatch (at the binding) or
// CodelistAllowedValuesRedundant (at the repeating declaration, stated by the
// binding), with "column" and "codelist".
Diagnostic codelist_binding_diagnostic(const CodelistBindingFinding& finding);

}  // namespace quelt
