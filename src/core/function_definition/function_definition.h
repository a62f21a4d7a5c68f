// A function file (type "function"): one project function with its
// parameters, result type, implementations per host language and inline
// test cases.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/ast/located_path.h"
#include "core/document_decoding/decode_finding.h"
#include "core/document_decoding/language_version_entry.h"
#include "core/document_decoding/located_text.h"
#include "core/project_function/function_parameter.h"
#include "core/project_function/function_test_case.h"
#include "core/project_function/host_language.h"
#include "core/ast/spec_path.h"
#include "core/value/value_enums.h"

namespace quelt {

class Document;
class NodeSourceMap;

// The callable that implements the function in one host language, as
// written (its form is the schema's and the project checks' to judge).
struct ImplementationEntry {
  std::string callable;
  SpecPathId path = kSpecPathRoot;  // the language key's segment
  NodeSourcePosition position;      // the callable's node
  HostLanguage language = HostLanguage::Python;
  friend bool operator==(const ImplementationEntry&, const ImplementationEntry&) = default;
};

struct FunctionDefinition {
  LanguageVersionEntry language;
  LocatedText name;
  LocatedText description;
  std::vector<FunctionParameter> parameters;
  LocatedPath params_location;
  ColumnType returns = ColumnType::Str;
  bool may_return_missing = false;
  std::int64_t comparison_decimals = 0;
  std::vector<ImplementationEntry> implementations;  // in document order
  std::vector<FunctionTestCase> tests;
  LocatedPath tests_location;
  SpecPathArena paths;
  NodeSourcePosition root_position;
};

// The decoded definition, or every finding of the decoding (never empty), in
// the order the fields and their items were read.
std::expected<FunctionDefinition, std::vector<DecodeFinding>> decode_function_definition_document(
    const Document& document, const NodeSourceMap* source_map = nullptr);

}  // namespace quelt
