// The summary of every input of a specification whose contract is built:
// its declared field types, or its producer's output columns when a `schema`
// link was accepted, with the declarations the later checks read.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/ast/spec_error.h"
#include "core/copy_expansion/producer_schema.h"
#include "core/file/file_format.h"
#include "core/specification/checks/declaration_limits.h"

namespace quelt {

struct InputDeclaration;

struct InputTypes {
  std::string name;
  std::string path;
  // The declared `types` in declaration order; a linked input's producer
  // columns in artifact order.
  std::vector<std::pair<std::string, ColumnType>> types;
  std::optional<std::string> encoding;
  std::optional<std::string> ordinal;
  bool byte_order_mark = false;
  bool empty_string_present = false;
  FileFormat format = FileFormat::Unknown;
  friend bool operator==(const InputTypes&, const InputTypes&) = default;
};

// A schema link accepted for an input, or consumed without a schema.
struct LinkedInputSchema {
  std::string input;
  std::optional<ProducerSchema> schema;
};

// One element per input, in input order, in each list.
struct InputTypeSummary {
  std::vector<InputTypes> inputs;
  // The input is named by an `odm` read.
  std::vector<bool> odm_flags;
  // Present for the inputs whose link was accepted.
  std::vector<std::optional<ProducerSchema>> schemas;
};

// The first input with more than 1,024 `types` entries fails with the
// Limit "source_fields" at "input.<name>.types". The linked list is in
// input order; an item left over after the last input is the bare refusal.
std::expected<InputTypeSummary, SpecError> read_input_types(
    std::span<const InputDeclaration> inputs, const OdmInputSet& odm_inputs,
    std::span<const LinkedInputSchema> linked);

}  // namespace quelt
